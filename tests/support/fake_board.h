// A board inside the test's own thread: nodes are socket pairs, and requests are written down.
#pragma once

#include "common/bytes.h"
#include "platform/board.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace gw::test {

// The platform's board for as long as it lives.
class fake_board final : public platform::board {
public:
    struct driver_request {
        std::string node;
        uint32_t code;
        byte_vector argument;

        uint32_t word(size_t index = 0) const;
    };

    fake_board() { platform::set_board(this); }
    ~fake_board() override { platform::set_board(nullptr); }

    // The nodes that exist. Those in `stream_nodes` keep no message boundaries, like a sound card.
    std::set<std::string> nodes;
    std::set<std::string> stream_nodes;
    // Nodes that are a file of the host, such as a pseudo-terminal.
    std::map<std::string, std::string> host_nodes;

    // The driver: may change the argument, and returns 0 or the errno to fail with.
    std::function<int(const std::string& node, uint32_t code, byte_span argument)> on_request;

    std::vector<driver_request> requests;
    int reboots = 0;
    std::optional<std::chrono::sys_seconds> clock_step;
    std::optional<int> priority;

    // Gives the data to everyone who has the node open for reading.
    void feed(const std::string& node, byte_view data);
    // What was written to the node since the last call, one entry for each write.
    std::vector<byte_vector> take_written(const std::string& node);
    size_t open_count(const std::string& node) const;
    // The driver goes away: its readers see end of file.
    void hang_up(const std::string& node);

    unique_fd open(std::string_view path, int flags) override;
    int request(int fd, uint32_t code, std::span<uint8_t> argument) override;
    int reboot() override;
    int set_wall_clock(std::chrono::sys_seconds time) override;
    int set_realtime_priority(int value) override;

private:
    struct open_file {
        std::string node;
        bool readable;
        unique_fd driver_end;
    };

    std::vector<open_file> files_;
    std::map<int, std::string> node_of_fd_;
};

} // namespace gw::test
