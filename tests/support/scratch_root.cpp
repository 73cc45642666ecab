#include "tests/support/scratch_root.h"

#include "platform/root.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace gw::test {

namespace fs = std::filesystem;

scratch_root::scratch_root() : path_{fs::temp_directory_path() / "gateway-XXXXXX"}
{
    if (!::mkdtemp(path_.data()))
        std::abort();
    for (const char* folder : {"/etc", "/tmp", "/dev"})
        fs::create_directory(path_ + folder);
    if (const char* outer = std::getenv("GATEWAY_ROOT"))
        outer_root_ = outer;
    ::setenv("GATEWAY_ROOT", path_.c_str(), 1);
}

scratch_root::~scratch_root()
{
    // Without an outer root the variable stays, so that nothing later can reach the real machine.
    if (!outer_root_.empty())
        ::setenv("GATEWAY_ROOT", outer_root_.c_str(), 1);
    std::error_code ignored;
    if (std::getenv("KEEP_SCRATCH"))
        std::cerr << "scratch root kept: " << path_ << '\n';
    else
        fs::remove_all(path_, ignored);
}

std::string write_file(std::string_view path, std::string_view content)
{
    const fs::path name = platform::host_path(path);
    fs::create_directories(name.parent_path());
    std::ofstream{name, std::ios::binary} << content;
    return name;
}

void configure(std::initializer_list<std::string> lines)
{
    std::ofstream store{platform::host_path("/etc/syscfg"), std::ios::app};
    for (const std::string& line : lines)
        store << line << '\n';
}

} // namespace gw::test
