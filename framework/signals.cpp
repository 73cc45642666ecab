#include "framework/signals.h"

#include "common/bytes.h"
#include "framework/btrace.h"
#include "framework/loop.h"

#include <ucontext.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <tuple>

namespace gw {
inline namespace framework {
namespace {

constexpr size_t max_report_addresses = 20;

struct fatal_signal {
    int number;
    std::string_view line;
};

constexpr fatal_signal fatal_signals[] = {
    {SIGILL, "Illegal instruction\n"},
    {SIGSEGV, "Sigment fault\n"},
    {SIGABRT, "Aborted\n"},
    {SIGBUS, "Bus error\n"},
};

struct registers {
    uintptr_t program_counter;
    uintptr_t frame_pointer;
    uintptr_t stack_pointer;
};

registers registers_of(const mcontext_t& context)
{
#if defined(__arm__)
    return {context.arm_pc, context.arm_fp, context.arm_sp};
#elif defined(__aarch64__)
    return {context.pc, context.regs[29], context.sp};
#elif defined(__x86_64__)
    const auto value = [&](int index) { return static_cast<uintptr_t>(context.gregs[index]); };
    return {value(REG_RIP), value(REG_RBP), value(REG_RSP)};
#else
#error "the crash report does not know this processor's signal frame"
#endif
}

void write_raw(std::string_view text)
{
    std::ignore = ::write(STDERR_FILENO, text.data(), text.size());
}

// By hand, because the heap and stdio may be what broke.
void write_address_line(size_t number, uintptr_t address)
{
    constexpr std::string_view digits = "0123456789abcdef";
    std::array<uint8_t, 32> room;
    byte_writer line{room};
    line.text("#");
    if (number >= 10)
        line.text(digits.substr(number / 10, 1));
    line.text(digits.substr(number % 10, 1));
    line.text(": 0x");
    for (size_t nibble = 2 * sizeof address; nibble-- > 0;)
        line.text(digits.substr(address >> 4 * nibble & 0xf, 1));
    line.text("\n");
    write_raw(text_of(line.written()));
}

void on_fatal_signal(int number, siginfo_t*, void* context)
{
    std::signal(number, SIG_DFL);
    write_raw("sighandler: ");
    for (const fatal_signal& signal : fatal_signals) {
        if (signal.number == number)
            write_raw(signal.line);
    }

    const registers at = registers_of(static_cast<const ucontext_t*>(context)->uc_mcontext);
    std::array<uintptr_t, max_report_addresses> addresses{at.program_counter};
    const size_t callers =
        btrace_from(at.frame_pointer, at.stack_pointer, std::span{addresses}.subspan(1));
    for (size_t i = 0; i <= callers; ++i)
        write_address_line(i, addresses[i]);
    ::kill(::getpid(), number);
}

void on_quit_signal(int)
{
    app_quit(0);
}

} // namespace

void setup_sighandler()
{
    signal_handler_init();
    struct sigaction action = {};
    action.sa_handler = on_quit_signal;
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGQUIT, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

void signal_handler_init()
{
    struct sigaction action = {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO;
    for (const fatal_signal& signal : fatal_signals)
        ::sigaction(signal.number, &action, nullptr);
}

} // namespace framework
} // namespace gw
