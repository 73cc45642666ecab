// The signals of a program: SIGQUIT ends the loop, SIGPIPE is ignored, and a fatal signal leaves a
// short report on standard error.
#pragma once

namespace gw {
inline namespace framework {

void setup_sighandler();

// The crash report alone, for SIGILL, SIGSEGV, SIGABRT and SIGBUS.
void signal_handler_init();

} // namespace framework
} // namespace gw
