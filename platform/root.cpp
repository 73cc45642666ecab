#include "platform/root.h"

#include "platform/unique_fd.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace gw::platform {
namespace {

constexpr size_t max_socket_path = sizeof(sockaddr_un::sun_path) - 1;

std::string_view root()
{
    const char* dir = std::getenv("GATEWAY_ROOT");
    return dir ? dir : "";
}

// A short name for the root, for when the real one would not leave room in a socket address.
std::string root_alias()
{
    static std::string opened;
    static unique_fd dir;
    if (!dir || opened != root()) {
        opened = root();
        dir.reset(::open(opened.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    return "/proc/self/fd/" + std::to_string(dir.get());
}

// Whether an absolute path has no empty, "." or ".." part but perhaps a trailing '/', which its
// normal form keeps.
bool is_normal(std::string_view path)
{
    for (size_t start = 0; start < path.size();) {
        const size_t end = std::min(path.find('/', start + 1), path.size());
        const std::string_view part = path.substr(start + 1, end - start - 1);
        if (part.empty() ? end != path.size() : part == "." || part == "..")
            return false;
        start = end;
    }
    return true;
}

// As in a chroot, ".." at the top stays at the top, so that no path leads out of the root. Most
// paths are normal already, and the library takes long to find out.
std::string inside_root(std::string_view path)
{
    if (path.starts_with('/') && is_normal(path))
        return std::string{path};
    return std::filesystem::path{path}.lexically_normal().string();
}

} // namespace

bool simulated()
{
    return !root().empty();
}

std::string host_path(std::string_view path)
{
    if (!simulated() || !path.starts_with('/'))
        return std::string{path};
    std::string inside = inside_root(path);
    if (inside.starts_with("/proc/") || inside == "/dev/urandom")
        return inside;
    return std::string{root()}.append(inside);
}

sockaddr_un unix_address(std::string_view path)
{
    path = path.substr(0, max_socket_path);
    std::string name = host_path(path);
    if (name.size() > max_socket_path)
        name = root_alias().append(inside_root(path));

    sockaddr_un address{.sun_family = AF_UNIX};
    name.copy(address.sun_path, max_socket_path);
    return address;
}

std::optional<std::string> read_file(std::string_view path)
{
    const unique_fd file{::open(host_path(path).c_str(), O_RDONLY | O_CLOEXEC)};
    if (!file)
        return std::nullopt;

    std::string content;
    char block[4096];
    for (;;) {
        const ssize_t n = ::read(file.get(), block, sizeof block);
        if (n == 0)
            return content;
        if (n > 0)
            content.append(block, static_cast<size_t>(n));
        else if (errno != EINTR)
            return std::nullopt;
    }
}

} // namespace gw::platform
