// boardsim, running in the current root, and a test's connection to its console.
#pragma once

#include "boardsim/sms.h"
#include "platform/unique_fd.h"
#include "tests/system/support/process.h"
#include "tests/system/support/sound.h"

namespace gw::test {

// Store lines, for configure({standard_wiring()}). Radio N is on DSP channel N - 1, with the input
// pin 20 + N, the transmit pin 30 + N and the LED pin 40 + N, all active low. The GSM module is on
// channel 3, with the LED pin 44, the supply pin 15 and the power key pin 5.
std::string standard_wiring();

// A port is "radio1" to "radio3" or "gsm". Write the wiring into the store first. If the board
// refuses a frame, a request or an AT command, the test fails unless it takes that event.
class sim_board {
public:
    // Returns once every node is there. `boardsim --help` lists the options.
    explicit sim_board(const std::vector<std::string>& options = {});
    ~sim_board();

    // An answer other than "ok" fails the test.
    void command(const std::string& line);
    // Returns "ok" or "error: why".
    std::string try_command(const std::string& line);

    // Waits for the event and takes it, so that the next wait needs another. It may have come
    // before the call, and before other events that were already taken.
    testing::AssertionResult wait_for_event(std::string_view line,
                                            std::chrono::milliseconds limit = patience);
    // The same for an event that begins with `prefix`; returns the rest of its line.
    std::optional<std::string> wait_for_prefix(std::string_view prefix,
                                               std::chrono::milliseconds limit = patience);
    // The next message that the gateway sends, decoded.
    std::optional<boardsim::submitted_sms> wait_for_sms(std::chrono::milliseconds limit = patience);
    // Takes and returns the events so far that begin with `prefix`.
    std::vector<std::string> take_events(std::string_view prefix = "");
    // Every event so far, taken or not.
    std::vector<std::string> events();

    bool transmitting(std::string_view radio);
    testing::AssertionResult wait_for_tx(std::string_view radio, bool on,
                                         std::chrono::milliseconds limit = patience);

    // Returns at once; the sound takes its own time.
    void say(const std::string& port, sound_view samples);
    // Starts a fresh recording, which recording() reads as far as it has come.
    void record(const std::string& port);
    sound recording(const std::string& port);
    // How much the recording holds by now, cheaply enough to ask every millisecond.
    size_t recorded_samples(const std::string& port);
    // Wait until the recording holds it.
    testing::AssertionResult wait_for_tone(const std::string& port, double hertz,
                                           std::chrono::milliseconds at_least = 200ms);
    testing::AssertionResult wait_for_speech(const std::string& port, sound_view spoken);

    process& child() { return child_; }

private:
    struct event {
        std::string line;
        bool taken = false;
    };

    void receive();
    void catch_up();
    std::optional<std::string> wait_and_take(std::string_view text, bool whole,
                                             std::chrono::milliseconds limit);

    std::string folder_; // the host's name, which holds when a test moves on to another root
    process child_;
    unique_fd socket_;
    std::string input_;
    std::optional<std::string> answer_;
    std::vector<event> events_;
};

} // namespace gw::test
