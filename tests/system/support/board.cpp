/*
 * Starts boardsim and works its console over a Unix socket, one line at a time. Incoming lines are
 * sorted into the answer to the pending command and a growing list of events. Waits and
 * take_events() mark events as taken but never delete them, so events() and transmitting() can
 * still go through the whole history. Questions about the state so far first send a dummy command,
 * whose answer proves that earlier events have arrived. Sound passes through WAV files in a folder
 * that both sides can open.
 */
#include "tests/system/support/board.h"

#include "common/text.h"
#include "platform/root.h"

#include <filesystem>

namespace gw::test {
namespace {

constexpr auto listening_pause = 100ms; // judging a recording is too dear to do without one

std::vector<std::string> command_line(std::vector<std::string> options)
{
    options.insert(options.begin(), program("boardsim"));
    return options;
}

// Keeps the last judgement, so that after a timeout the caller gets the judge's own explanation.
// The pause comes before the first judgement too.
template <typename Judge>
testing::AssertionResult listen_until(Judge judge)
{
    testing::AssertionResult result = testing::AssertionFailure();
    eventually([&] {
        std::this_thread::sleep_for(listening_pause);
        result = judge();
        return static_cast<bool>(result);
    });
    return result;
}

} // namespace

std::string standard_wiring()
{
    std::string lines;
    for (int n = 1; n <= 3; ++n) {
        // For n = 2 this gives channel 1, input 22, output 32 and LED 42.
        lines += format("PTT%d_CHANNEL=%d\nPTT%d_IN=%d\nPTT%d_OUT=%d\nPTT%d_LED=%d\n", n, n - 1, n,
                        20 + n, n, 30 + n, n, 40 + n);
    }
    return lines + "GSM_CHANNEL=3\nGSM_LED=44\nGSM_POWER=15\nGSM_PW=5";
}

sim_board::sim_board(const std::vector<std::string>& options)
    : folder_{platform::host_path("/tmp/")}, child_{command_line(options)},
      socket_{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)}
{
    const sockaddr_un address = platform::unix_address("/board.sock");
    // Also ends when the child has died, to save waiting out the whole limit. That is why
    // running() is asked again below.
    const bool connected = eventually([&] {
        return !child_.running() ||
               ::connect(socket_.get(), reinterpret_cast<const sockaddr*>(&address),
                         sizeof address) == 0;
    });
    EXPECT_TRUE(connected && child_.running()) << "boardsim did not start";
}

sim_board::~sim_board()
{
    // Must come before stop(), as take_events() needs a live console to catch up. Refusals that
    // the test has already taken do not count here.
    EXPECT_EQ(take_events("board refused"), std::vector<std::string>{});
    child_.stop(SIGTERM);
}

void sim_board::receive()
{
    char block[4096];
    for (ssize_t size = 0; (size = ::recv(socket_.get(), block, sizeof block, MSG_DONTWAIT)) > 0;)
        input_.append(block, static_cast<size_t>(size));

    // Handles complete lines only; a partial one stays in input_ for the next call. From "radio1
    // tx on\nok\nra" come one event and one answer, and "ra" is left.
    for (size_t end = 0; (end = input_.find('\n')) != std::string::npos; input_.erase(0, end + 1)) {
        std::string line = input_.substr(0, end);
        if (line == "ok" || line.starts_with("error: "))
            answer_ = std::move(line);
        else
            events_.push_back({std::move(line)});
    }
}

// The answer to any command, even an unknown one, comes after the events that went before it.
void sim_board::catch_up()
{
    // Goes through try_command(), because the answer may be an error, which command() would turn
    // into a test failure.
    try_command("?");
}

std::string sim_board::try_command(const std::string& line)
{
    // Clears the answer to the previous command, which would otherwise end the wait below at once.
    answer_.reset();
    const std::string text = line + '\n';
    ::send(socket_.get(), text.data(), text.size(), MSG_NOSIGNAL);
    eventually([&] {
        // Asked before receive(), so that whatever the child wrote before it ended is still read
        // in the last round.
        const bool running = child_.running();
        receive();
        return answer_ || !running;
    });
    return answer_.value_or("no answer");
}

void sim_board::command(const std::string& line)
{
    EXPECT_EQ(try_command(line), "ok") << line;
}

std::optional<std::string> sim_board::wait_and_take(std::string_view text, bool whole,
                                                    std::chrono::milliseconds limit)
{
    // Events are searched from the oldest on, and taken ones are skipped, so two equal events
    // satisfy two waits.
    const auto matches = [&](const event& each) {
        return !each.taken && (whole ? each.line == text : each.line.starts_with(text));
    };
    const auto has_come = [&] {
        receive();
        return std::ranges::any_of(events_, matches);
    };
    if (!eventually(has_come, limit))
        return std::nullopt;
    // Always finds one, since any_of() has just succeeded on the same list.
    event& found = *std::ranges::find_if(events_, matches);
    found.taken = true;
    // For a whole line the rest is an empty string, which still differs from the nullopt of a
    // timeout.
    return found.line.substr(text.size());
}

testing::AssertionResult sim_board::wait_for_event(std::string_view line,
                                                   std::chrono::milliseconds limit)
{
    if (wait_and_take(line, true, limit))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "no event \"" << line << '"';
}

std::optional<std::string> sim_board::wait_for_prefix(std::string_view prefix,
                                                      std::chrono::milliseconds limit)
{
    return wait_and_take(prefix, false, limit);
}

std::optional<boardsim::submitted_sms> sim_board::wait_for_sms(std::chrono::milliseconds limit)
{
    // A timeout and unreadable hex both become an empty message here, and decode_submit() turns
    // that into the result.
    const std::string hex = wait_for_prefix("gsm sent ", limit).value_or("");
    return boardsim::decode_submit(bytes_of(from_hex(hex).value_or("")));
}

std::vector<std::string> sim_board::take_events(std::string_view prefix)
{
    catch_up();
    std::vector<std::string> lines;
    for (event& each : events_) {
        // exchange() marks the event and tells whether it was taken before. It runs only when the
        // prefix matches, so other events stay untouched.
        if (each.line.starts_with(prefix) && !std::exchange(each.taken, true))
            lines.push_back(each.line);
    }
    return lines;
}

std::vector<std::string> sim_board::events()
{
    catch_up();
    std::vector<std::string> lines;
    for (const event& each : events_)
        lines.push_back(each.line);
    return lines;
}

bool sim_board::transmitting(std::string_view radio)
{
    const std::string prefix = std::string{radio} + " tx ";
    // The last matching event decides, and a radio without any counts as off. Waiting for "off"
    // therefore succeeds at once if it has not transmitted yet.
    bool on = false;
    for (const std::string& line : events()) {
        if (line.starts_with(prefix))
            on = line.ends_with(" on");
    }
    return on;
}

testing::AssertionResult sim_board::wait_for_tx(std::string_view radio, bool on,
                                                std::chrono::milliseconds limit)
{
    if (eventually([&] { return transmitting(radio) == on; }, limit))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << radio << (on ? " does not transmit" : " still transmits");
}

void sim_board::say(const std::string& port, sound_view samples)
{
    // The file must be complete before the command names it. Another say() on the same port writes
    // to the same file.
    const std::string path = folder_ + port + "-said.wav";
    write_wav(path, samples);
    command(port + " say " + path);
}

void sim_board::record(const std::string& port)
{
    command(port + " record " + folder_ + port + "-heard.wav");
}

sound sim_board::recording(const std::string& port)
{
    catch_up();
    return read_wav(folder_ + port + "-heard.wav");
}

size_t sim_board::recorded_samples(const std::string& port)
{
    constexpr uintmax_t wav_header_size = 44; // of a 16-bit PCM file
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(folder_ + port + "-heard.wav", error);
    // A missing file or an incomplete header counts as no samples; without that check the unsigned
    // subtraction would wrap. A file of 364 bytes holds 160 samples.
    return error || size < wav_header_size ? 0 : (size - wav_header_size) / 2;
}

testing::AssertionResult sim_board::wait_for_tone(const std::string& port, double hertz,
                                                  std::chrono::milliseconds at_least)
{
    // Each round reads the whole recording again, hence the pause in listen_until().
    return listen_until([&] { return has_tone(recording(port), hertz, at_least); });
}

testing::AssertionResult sim_board::wait_for_speech(const std::string& port, sound_view spoken)
{
    return listen_until([&] { return has_speech(recording(port), spoken); });
}

} // namespace gw::test
