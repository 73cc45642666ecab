// What libFuzzer calls: a private network and a scratch root, and then one script after another.
#include "tests/fuzz/engine/script.h"
#include "tests/support/network.h"
#include "tests/support/scratch_root.h"

#include <csignal>
#include <filesystem>

namespace {

// scripts/fuzz knows this status.
constexpr int cannot_run = 99;

ptrdiff_t open_descriptors()
{
    return std::distance(std::filesystem::directory_iterator{"/proc/self/fd"}, {});
}

} // namespace

// A run frees far less than this. The default is so large that every run touches fresh pages.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=16:allocator_release_to_os_interval_ms=-1";
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::signal(SIGPIPE, SIG_IGN);
    // The programs send to whatever address an input names.
    gw::test::enter_private_network();
    if (!gw::test::has_private_network()) {
        std::fputs("network namespaces are not allowed here\n", stderr);
        std::exit(cannot_run);
    }
    static const gw::test::scratch_root root;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const ptrdiff_t descriptors = open_descriptors();
    gw::test::write_file("/etc/syscfg", "");
    std::srand(1);
    gw::fuzz::play(gw::fuzz::parse_script({reinterpret_cast<const char*>(data), size}));
    gw::fuzz::require(open_descriptors() <= descriptors, "no descriptor is left open");
    return 0;
}
