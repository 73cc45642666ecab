// The measurements. Each starts what it needs, prints its figures, and returns an exit status.
#pragma once

#include <string>

namespace gw::bench {

// calls.cpp
int measure_calls();
int measure_idle();

// media.cpp
int measure_forwarding();
int measure_press();

// listeners.cpp
int measure_listeners();

// soak.cpp
int soak();

// report.cpp

void print_heading(const std::string& text);

// `target` is the highest ratio of ours to the peer's that we accept.
void print_comparison(const char* work, const char* unit, double ours, const char* peer,
                      double theirs, double target);

} // namespace gw::bench
