// libosip2 is not built with the sanitizer, which so misses the library's own reads and writes past
// the end of a block. While one of these lives, each small block of the library ends where a page
// begins that cannot be touched. The places from which the library allocates and frees then stand
// in for the coverage that it does not report.
#pragma once

namespace gw::fuzz {

class guard_pages {
public:
    guard_pages();
    guard_pages(const guard_pages&) = delete;
    // Requires that every block has been freed.
    ~guard_pages();
};

} // namespace gw::fuzz
