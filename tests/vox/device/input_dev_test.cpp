#include "vox/device/input_dev.h"

#include "tests/vox/support/vox_rig.h"
#include "vox/device/devices.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace gw::test {
namespace {

using namespace vox;
using testing::ElementsAre;
using testing::IsEmpty;

class input_device : public testing::Test, protected vox_rig {
protected:
    void attach()
    {
        ASSERT_EQ(device->ops->poll(*device, 0, device_readable, {*this, on_event}), 0);
    }
    int write(const std::string& text)
    {
        return device->ops->write(*device, 0, encode_input_event({.text = text}));
    }

    device_ptr device;
    std::vector<std::string> events; // "type text"

private:
    static void on_event(input_device& test, media_device& source, int, uint32_t)
    {
        byte_vector record(16);
        const int length = source.ops->read(source, 0, record);
        if (length < 0)
            return test.events.push_back("too long");
        const input_event event = decode_input_event(record).value();
        EXPECT_EQ(length, std::ssize(event.text));
        test.events.push_back(format("%d %s", static_cast<int>(event.type), event.text.c_str()));
    }
};

TEST_F(input_device, uinput_greets_its_peer_and_trades_texts_with_it)
{
    EXPECT_FALSE(uinput_init(0));
    datagram_sink peer{"/tmp/.qovinfo"};
    EXPECT_FALSE(uinput_init(1));
    device = uinput_init(0);
    ASSERT_TRUE(device);
    EXPECT_THAT(peer.take(), ElementsAre("vox0 ready\n"));

    peer.reply("hu"); // nobody listens yet
    settle();
    EXPECT_EQ(device->ops->poll(*device, 1, device_readable, {}), -1);
    attach();
    for (const char* text : {"HD\r\n", "12#", "12a", "quit", "", " 1", "12345678901234", "hu"}) {
        peer.reply(text);
        settle();
    }
    EXPECT_THAT(events, ElementsAre("1 hd", "2 12#", "too long", "1 hu"));

    EXPECT_GT(write("rg"), 0);
    EXPECT_THAT(peer.take(), ElementsAre("rg"));
}

TEST_F(input_device, kvdspctl_reports_keys_and_the_hook_and_plays_tones)
{
    board.nodes = {"/dev/kvdspctl"};
    EXPECT_FALSE(kvdspctl_init(1));
    device = kvdspctl_init(0);
    EXPECT_THAT(requested(kvdsp::request_dtmf_detector), ElementsAre(3));
    attach();
    const auto receive = [&](const char* start) {
        byte_vector message = hex(start);
        message.resize(kvdsp::message_size);
        board.feed("/dev/kvdspctl", message);
        settle();
    };

    write("dl");
    receive("ea00 00000000 0b00"); // the first digit ends the dial tone
    write("bz");
    receive("ea00 00000000 0f00");
    receive("ea00 00000000 1000");
    receive("0100");
    write("rg");
    receive("ef00 00000000 0000 0100"); // hanging up ends tone and ringing
    receive("ef00 00000000 0100 0000");
    write("wt");
    write("ss");
    EXPECT_EQ(write("xx"), -1);
    EXPECT_THAT(events, ElementsAre("2 #", "2 D", "1 hu", "1 hd"));
    EXPECT_THAT(requested(kvdsp::request_tone), ElementsAre(1, 0, 3, 0, 2, 0));
    EXPECT_THAT(requested(kvdsp::request_ringing), ElementsAre(1, 0, 0));

    board.hang_up("/dev/kvdspctl");
    EXPECT_TRUE(settle(10));
    driver_error = [](uint32_t) { return EIO; };
    EXPECT_EQ(write("dl"), -1);
    EXPECT_FALSE(kvdspctl_init(0));
}

TEST_F(input_device, kbinput_reads_its_terminal_once_it_has_a_consumer)
{
    EXPECT_TRUE(kbinput_init(0));
    EXPECT_FALSE(kbinput_init(1));

    ::setenv("KBDEV", "/dev/tty", 1);
    board.nodes = {"/dev/tty1"};
    EXPECT_FALSE(kbinput_init(0));
    device = kbinput_init(1);
    for (const char* line : {"*1.\n", "help\n", "Quit\n"})
        board.feed("/dev/tty1", bytes_of(line));
    settle();
    EXPECT_THAT(events, IsEmpty());
    attach();
    settle();
    EXPECT_THAT(events, ElementsAre("2 *1.", "4 quit"));

    write("bz");
    EXPECT_THAT(board.take_written("/dev/tty1"), ElementsAre(hex("62 7a 0a")));
}

} // namespace
} // namespace gw::test
