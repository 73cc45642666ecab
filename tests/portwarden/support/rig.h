// portwarden in this process and on the manual clock, with everything around it: the board, vox's
// unit sockets, sigagent's lines and the GSM module. It needs a scratch root, but no running test.
#pragma once

#include "portwarden/controller.h"
#include "tests/portwarden/support/fake_module.h"
#include "tests/support/fake_board.h"
#include "tests/support/manual_clock.h"
#include "tests/support/scratch_root.h"

namespace gw::test {

using texts = std::vector<std::string>;

// Radio n, from 1, is wired active low, to DSP channel n - 1.
constexpr int input_pin(int radio)
{
    return 20 + radio;
}
constexpr int output_pin(int radio)
{
    return 30 + radio;
}
inline constexpr int gsm_channel = 3;

// The unit numbers with three SIP lines.
constexpr int line_unit(int line)
{
    return 1 + line;
}
constexpr int radio_unit(int radio)
{
    return 3 + radio;
}
inline constexpr int gsm_unit = 7;

inline const std::string serial_node = "/dev/ttyS0";
std::string control_node(int channel);
std::string voice_node(int channel);

class rig {
public:
    rig();
    ~rig() { root.reset(); } // first: the program still drives the board as it ends

    // Starts the program with these KEY=value lines added to the store.
    void start(std::initializer_list<std::string> settings = {});
    // The same, and then waits until the module is logged in and set up, and forgets what was said.
    void start_settled(std::initializer_list<std::string> settings = {});
    void forget();
    // From now on the log is for log(), and no longer goes to standard error.
    void keep_log();

    // Lets the program take all that is waiting for it, and then lets this much time pass.
    void run(std::chrono::milliseconds duration = 0ms);

    // What the outside does. Each call returns when the program has acted on it.
    void press(int radio);
    void release(int radio);
    void radio_keys(int radio, std::string_view keys);
    void gsm_keys(std::string_view keys);
    void dsp_key(int channel, uint8_t code, uint16_t flags = 0);
    void line_says(int line, std::string_view text);
    void unit_says(int unit, std::string_view text);
    void close_unit(int unit);
    void module_sends(std::string_view bytes);
    void module_says(const std::string& line);
    void gsm_ring(); // until the program has answered, if it will
    void gsm_hang_up();

    // What the program did. A take_ call gives what is new since the last one.
    bool transmitting(int radio) const;
    texts take_unit(int unit);
    texts take_line(int line);
    texts take_at(); // without the routine polls
    std::vector<uint32_t> take_requests(int channel, uint32_t code);
    std::string take_audio(int channel); // the samples that were played
    std::string log() const;

    manual_clock clock;
    fake_board board;
    fake_module module;
    std::map<int, int> pins;
    bool pin_reads_fail = false;
    int failing_write_pin = -1;         // every write to it fails, and changes nothing
    size_t serial_read_size = SIZE_MAX; // the most of the module's answers that one read gets
    std::unique_ptr<portwarden::controller> root;

private:
    struct unit_socket {
        unique_fd listener;
        unique_fd connection;
        std::string received;
    };
    struct line_socket {
        unique_fd socket;
        texts received;
    };

    int gpio_request(uint32_t code, byte_span argument);
    void keys(int channel, std::string_view keys);
    std::chrono::milliseconds step();
    bool serve_module();
    void collect();

    std::string unsent_; // by the module
    std::map<int, unit_socket> units_;
    std::map<int, line_socket> lines_;
    std::vector<fake_board::driver_request> dsp_requests_;
};

} // namespace gw::test
