// A temporary GATEWAY_ROOT. Every test runs in a fresh one: see main.cpp.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace gw::test {

// Has /etc, /tmp and /dev. Kept for inspection when KEEP_SCRATCH is set.
class scratch_root {
public:
    scratch_root();
    scratch_root(const scratch_root&) = delete;
    scratch_root& operator=(const scratch_root&) = delete;
    ~scratch_root();

    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string outer_root_;
};

// Writes a file under the current root, with its folders. Returns the host's name for it.
std::string write_file(std::string_view path, std::string_view content);

// Appends KEY=value lines to the store, where they override earlier ones.
void configure(std::initializer_list<std::string> lines);

} // namespace gw::test
