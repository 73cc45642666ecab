/*
 * Starts vox in the test's own process on a fake board and checks which devices, sockets,
 * transport and watchdog result from the given options. The tests share the rig's board, clock and
 * control: board nodes are set first, then a start drops the previous control and builds a new one
 * from the new words. Results are read from the captured standard error, from the gateways' device
 * lists, or through a socket connection as a client would see them.
 */
#include "framework/sockets.h"
#include "tests/support/scratch_root.h"
#include "tests/vox/support/vox_rig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace gw::test {
namespace {

using testing::HasSubstr;

class startup : public testing::Test, protected vox_rig {
protected:
    // What start-up tells standard error, after "started" or "failed".
    std::string report(std::vector<const char*> words)
    {
        testing::internal::CaptureStderr();
        // The start has to finish before the captured text is fetched, so its result is kept in a
        // variable first. A failed start thus reads as "failed", a newline and then the messages.
        const bool started = start(std::move(words));
        return (started ? "started\n" : "failed\n") + testing::internal::GetCapturedStderr();
    }
    std::string devices_of(size_t index) const
    {
        // Devices appear in the gateway's own order with a space after each, so the expected
        // strings end in a space and a gateway without devices gives "".
        std::string list;
        for (const vox::device_ptr& device : control->gateways.at(index)->devices)
            list +=
                format("%s:%s ", device_kind_name(device->info.kind), device->info.name.c_str());
        return list;
    }
};

TEST_F(startup, the_first_audio_device_that_works_serves_every_gateway)
{
    // The extra node ends in 1, and the input device is then expected on gateway 1 but not on
    // gateway 0.
    board.nodes.insert("/dev/kvdspctl1");
    const std::string text = report({"--audio=nonesuch", "--input=kvdspctl", "--enable-fax"});
    EXPECT_THAT(text, HasSubstr("using audio device: kvdsp\n"));
    // The first and last match coincide only when the text occurs once. The check above rules out
    // that it is absent, which would also make the two equal.
    EXPECT_EQ(text.find("using audio device"), text.rfind("using audio device"));
    EXPECT_EQ(devices_of(0), "audio:kvdsp data:kvdsp ");
    EXPECT_EQ(devices_of(1), "audio:kvdsp input:kvdspctl data:kvdsp ");
    EXPECT_EQ(devices_of(18), "");
    EXPECT_TRUE(line(18).connected());
    EXPECT_TRUE(unit(19).connected());

    ASSERT_TRUE(start({"--audio=dummy"}));
    EXPECT_EQ(devices_of(18), "audio:dummy ");

    // Without nodes the data device fails, yet the start must still succeed, since the next line
    // reads the gateways through control.
    board.nodes.clear();
    EXPECT_THAT(report({"--enable-fax"}), HasSubstr("cannot initialize data device!\n"));
    EXPECT_EQ(devices_of(0), "audio:audio_file ");
    board.stream_nodes = {"/dev/audio"};
    ASSERT_TRUE(start());
    EXPECT_EQ(devices_of(0), "audio:audio_ep7211 ");
    // The earlier stream node stays in place, so this shows that /dev/dsp wins when both exist.
    board.stream_nodes.insert("/dev/dsp");
    ASSERT_TRUE(start());
    EXPECT_EQ(devices_of(0), "audio:audio_dsp ");
}

TEST_F(startup, gateway_addresses_come_from_a_pattern_or_a_folder)
{
    // The folder is literally named %s, which shows that the folder's name is not treated as a
    // format.
    write_file("/run/%s/keep", "");
    configure({"VOXDIR=/run/%s"});
    ASSERT_TRUE(start());
    EXPECT_TRUE(connect("/run/%s/vox18").connected());

    // Only %d stands for the gateway's index; %n has to come through as plain text, so gateway 7
    // listens on gw7%n.
    ASSERT_TRUE(start({"-l", "unix:/tmp/gw%d%n"}));
    EXPECT_TRUE(connect("/tmp/gw7%n").connected());

    EXPECT_THAT(report({"-d", "/missing"}),
                testing::AllOf(HasSubstr("failed\n"), HasSubstr("cannot create vox#0\n")));
}

TEST_F(startup, a_gateway_can_listen_on_tcp)
{
    REQUIRE_PRIVATE_NETWORK();
    // A bare address gets port 2427, and octets with leading zeros are decimal, so 010 is 10 and
    // not octal 8. The first entry spells out std::pair because the list's element type is deduced
    // from it.
    for (const auto& [address, endpoint] : {std::pair{"127.0.0.1", "127.0.0.1:2427"},
                                            {"tcp:127.0.0.2:7000", "127.0.0.2:7000"},
                                            {"tcp:127.000.000.010:7001", "127.0.0.10:7001"},
                                            {"tcp:127.0.0.1:7011", "127.0.0.1:7011"}})
        EXPECT_EQ(endpoint_text(bound_address(vox::vox_listen(address).get()).value()), endpoint);
    // The port is read as strictly as the agent reads it, or the two would disagree on it.
    for (const char* address :
         {"127.0.0", "127.0.0.256", "127.0.0.1x", "127.0..1", "127.0.+0.1", "127.0.0.1.1",
          "tcp:127.0.0.1:70000", "tcp:127.0.0.1:+7011", "tcp:127.0.0.1: 7012", "tcp:127.0.0.1:-0",
          "tcp:127.0.0.1:", "vox0"}) {
        // Capturing anew for each address makes every rejected one produce its own message.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(vox::vox_listen(address)) << address;
        EXPECT_THAT(testing::internal::GetCapturedStderr(),
                    HasSubstr("FAILED: vox_listen_tcp(): media_gw.cpp: "))
            << address;
    }
}

TEST_F(startup, the_transport_is_chosen_by_word_or_number)
{
    // Opens a channel on gateway 0 and returns the host that the reply names for vox's own end of
    // the media. A refused channel makes value() throw, so the test cannot pass by accident.
    const auto announced_host = [] {
        vox_link link = line(0);
        const auto opened =
            link.open_channel({.mode = 3, .remote_rtp = make_address(0x7f000002, 4000)});
        return host_text(opened.value().local_rtp.value().sin_addr);
    };
    for (const char* word : {"PortFwd", "0x1"}) {
        ASSERT_TRUE(start({"-t", word, "--portfwd-gwaddr=203.0.113.9"}));
        EXPECT_EQ(announced_host(), "203.0.113.9");
    }
    EXPECT_THAT(report({"-t", "normal"}), testing::Not(HasSubstr("invalid transport")));
    EXPECT_EQ(announced_host(), "127.0.0.1");
    // A number with trailing characters is rejected whole instead of being read as 1, and vox
    // carries on with type 0.
    EXPECT_THAT(report({"-t", "1x"}),
                HasSubstr("invalid transport type: \"1x\"\nunsing default transport type: 0\n"));
    EXPECT_EQ(announced_host(), "127.0.0.1");

    // This word is recognised, but its sockets cannot be set up, and that ends the start instead
    // of falling back. Control is null afterwards, so no gateway may be examined here.
    EXPECT_THAT(report({"-t", "RELAY"}), HasSubstr("cannot initialize relay sockets!\n"));
    EXPECT_FALSE(control);
    EXPECT_FALSE(start({"-t", "4"}));
}

TEST_F(startup, the_watchdog_is_kicked_only_when_enabled)
{
    board.nodes.insert("/dev/watchdog");
    ASSERT_TRUE(start());
    EXPECT_EQ(board.open_count("/dev/watchdog"), 0U);

    ASSERT_TRUE(start({"--enable-watchdog"}));
    for (int round = 0; round < 3; ++round) {
        run_for(clock, 2s);
        // Contains asks for at least one 01 among the writes, leaving their exact number open.
        EXPECT_THAT(board.take_written("/dev/watchdog"), testing::Contains(hex("01")));
    }
}

TEST_F(startup, the_watchdog_is_not_armed_while_a_silent_stun_server_is_waited_for)
{
    board.nodes.insert("/dev/watchdog");
    // This peer stays bound but never answers, so the start has to wait for it.
    const udp_peer silent;
    const std::string server = "--stun-server=" + endpoint_text(silent.address());
    std::set<size_t> open_while_waiting;
    // Each wait during the start records how often the watchdog has been opened so far.
    clock.on_wait = [&] { open_while_waiting.insert(board.open_count("/dev/watchdog")); };
    ASSERT_TRUE(start({"--enable-watchdog", "-t", "stun", "-n", "1", server.c_str()}));
    // The hook refers to a local set while the clock belongs to the fixture and outlives it, so it
    // is removed before the test body ends.
    clock.on_wait = {};
    // Exactly one element, 0, proves two things: the start did wait at least once, and the device
    // was unopened at each wait.
    EXPECT_THAT(open_while_waiting, testing::ElementsAre(0U));
    EXPECT_GT(board.open_count("/dev/watchdog"), 0U);
}

} // namespace
} // namespace gw::test
