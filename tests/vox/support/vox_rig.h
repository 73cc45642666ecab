// vox in this process, on a fake board and the manual clock. Link vox_core and vox_test_support.
#pragma once

#include "platform/kvdsp.h"
#include "platform/root.h"
#include "tests/framework/loop_driver.h"
#include "tests/support/fake_board.h"
#include "tests/vox/support/vox_clients.h"
#include "vox/options.h"
#include "vox/startup.h"

#include <csignal>

namespace gw::test {

inline byte_vector swapped(byte_vector bytes)
{
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        std::swap(bytes[i], bytes[i + 1]);
    return bytes;
}

// A voice frame of the DSP's driver, with the timestamp in its units of two samples.
inline byte_vector dsp_frame(uint16_t type, uint8_t sequence, uint16_t timestamp,
                             const byte_vector& payload)
{
    byte_vector frame(kvdsp::frame_size);
    byte_writer out{frame};
    out.le16(type);
    out.u8(static_cast<uint8_t>(payload.size() / 2));
    out.u8(sequence);
    out.le16(timestamp);
    out.bytes(swapped(payload));
    return frame;
}

// Where sigagent's line would have its user interface.
class datagram_sink {
public:
    explicit datagram_sink(const std::string& path)
    {
        const sockaddr_un address = platform::unix_address(path);
        ::unlink(address.sun_path);
        if (::bind(socket_.get(), as_sockaddr(address), sizeof address) < 0)
            socket_.reset();
    }

    std::vector<std::string> take()
    {
        std::vector<std::string> texts;
        char text[256];
        sockaddr_un sender{};
        socklen_t size = sizeof sender;
        ssize_t n = 0;
        while ((n = ::recvfrom(socket_.get(), text, sizeof text, 0, as_sockaddr(sender), &size)) >=
               0) {
            texts.emplace_back(text, static_cast<size_t>(n));
            sender_ = sender;
            sender_size_ = std::exchange(size, sizeof sender);
        }
        return texts;
    }
    void reply(std::string_view text) const
    {
        ::sendto(socket_.get(), text.data(), text.size(), 0, as_sockaddr(sender_), sender_size_);
    }

private:
    unique_fd socket_{::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
    sockaddr_un sender_{};
    socklen_t sender_size_ = 0;
};

class vox_rig {
public:
    // The board has four DSP channels, which a test may change before it starts anything.
    vox_rig()
    {
        std::signal(SIGPIPE, SIG_IGN);
        board.nodes = {"/dev/kvdsp0", "/dev/kvdsp1", "/dev/kvdsp2", "/dev/kvdsp3"};
        board.on_request = [this](const std::string&, uint32_t code, byte_span argument) {
            if (code == kvdsp::request_dsp_type)
                byte_writer{argument}.text(dsp_type);
            if (code == kvdsp::request_interface_flags)
                byte_writer{argument}.le32(packet_interface ? kvdsp::interface_packets : 0);
            return driver_error ? driver_error(code) : 0;
        };
        load_options({});
    }

    static void load_options(std::vector<const char*> words)
    {
        words.insert(words.begin(), "vox");
        app_load_options(static_cast<int>(words.size()), words.data(), vox::option_table(), "vox");
    }

    bool start(std::vector<const char*> words = {})
    {
        control.reset();
        load_options(std::move(words));
        control = vox::do_init();
        return control != nullptr;
    }

    static vox_link connect(const std::string& path)
    {
        return vox_link{path, [] { settle(); }};
    }
    static vox_link line(int index) { return connect(format("/tmp/vox%d", index)); }
    static vox_link unit(int number) { return connect(format("/tmp/.vox_cli%d", number)); }

    // Line N as unit N + 1, and DSP channel N as unit N + 4, set up as portwarden does it.
    static vox_link sip_unit(int index, const std::string& codec = "alaw", int group = 0)
    {
        vox_link link = unit(index + 1);
        link.say({format("group=%d", group), "type=SFCLI", "codec=" + codec, "opt=STOP",
                  format("protocal_sock=/tmp/vox%d", index)});
        return link;
    }
    static vox_link radio_unit(int index, const std::string& codec = "alaw", int group = 0)
    {
        vox_link link = unit(index + 4);
        link.say({format("group=%d", group), "type=PTT", format("hw=%d", index), "codec=" + codec,
                  "opt=PAUSE"});
        return link;
    }

    // The first words of the driver requests with this code so far.
    std::vector<uint32_t> requested(uint32_t code) const
    {
        std::vector<uint32_t> words;
        for (const fake_board::driver_request& request : board.requests) {
            if (request.code == code)
                words.push_back(request.word());
        }
        return words;
    }

    manual_clock clock;
    fake_board board;
    std::string dsp_type = "SX20";
    bool packet_interface = false;
    // The errno with which a driver request is to fail, or 0.
    std::function<int(uint32_t code)> driver_error;
    std::unique_ptr<vox::media_control> control;
};

} // namespace gw::test
