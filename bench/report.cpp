/*
 * Prints the results: headings carry the load average of the moment, and comparisons are judged by
 * the ratio of ours to the peer's.
 */
#include "bench/harness.h"
#include "bench/measurements.h"

namespace gw::bench {

void print_heading(const std::string& text)
{
    std::printf("\n%s (%s)\n", text.c_str(), load_text().c_str());
}

void print_comparison(const char* work, const char* unit, double ours, const char* peer,
                      double theirs, double target)
{
    // Compared unrounded: 0.704 against 0.7 is printed as 0.70 and still missed.
    const double ratio = ours / theirs;
    std::printf("  %-26s ours %7.1f %s   %-9s %7.1f %s   ratio %.2f, at most %.1f: %s\n", work,
                ours, unit, peer, theirs, unit, ratio, target,
                ratio <= target ? "holds" : "MISSED");
}

} // namespace gw::bench
