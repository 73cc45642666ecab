#include "platform/syscfg.h"

#include "platform/root.h"
#include "platform/unique_fd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace gw {
namespace {

constexpr std::string_view store_dir = "/etc";
constexpr std::string_view store_path = "/etc/syscfg";
constexpr std::string_view new_store_path = "/etc/syscfg.new";
constexpr std::string_view defaults_path = "/etc/syscfg.default";

bool is_key(std::string_view key)
{
    return !key.empty() && key.front() != '#' && std::all_of(key.begin(), key.end(), [](char c) {
        return c > ' ' && c <= '~' && c != '=';
    });
}

// The value of `key`, as a view into `store`. Of two lines for one key the later one holds, so that
// a line appended by hand takes effect. A line with a zero byte is flash damage and is skipped.
std::optional<std::string_view> find_value(std::string_view store, std::string_view key)
{
    std::optional<std::string_view> value;
    while (!store.empty()) {
        std::string_view line = store.substr(0, store.find('\n'));
        store.remove_prefix(std::min(line.size() + 1, store.size()));
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.size() > key.size() && line[key.size()] == '=' && line.starts_with(key) &&
            line.find('\0') == std::string_view::npos)
            value = line.substr(key.size() + 1);
    }
    return value;
}

std::optional<std::string> interface_address(std::string_view name)
{
    ifreq request{};
    const unique_fd sock{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    if (!sock || name.size() >= sizeof request.ifr_name)
        return std::nullopt;
    name.copy(request.ifr_name, name.size());
    if (::ioctl(sock.get(), SIOCGIFADDR, &request) < 0)
        return std::nullopt;

    sockaddr_in address{};
    std::memcpy(&address, &request.ifr_addr, sizeof address);
    return ::inet_ntoa(address.sin_addr);
}

std::optional<std::string> device_fact(std::string_view key)
{
    constexpr std::string_view suffix = "_ip";
    if (key == "@version")
        return GATEWAY_VERSION;
    if (key.starts_with('@') && key.ends_with(suffix))
        return interface_address(key.substr(1, key.size() - 1 - suffix.size()));
    return std::nullopt;
}

// A file that is not there is empty; one that cannot be read must not be taken for empty.
std::optional<std::string> read_or_empty(std::string_view path)
{
    auto content = platform::read_file(path);
    if (!content && errno == ENOENT)
        content.emplace();
    return content;
}

// The lock is on the directory, because every write gives the file a new inode.
unique_fd lock_store()
{
    unique_fd dir{
        ::open(platform::host_path(store_dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    while (dir && ::flock(dir.get(), LOCK_EX) < 0) {
        if (errno != EINTR)
            dir.reset();
    }
    return dir;
}

int replace_store(const unique_fd& locked_dir, std::string_view content)
{
    const std::string temporary = platform::host_path(new_store_path);
    const unique_fd file{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
    if (!file || ::fchmod(file.get(), 0600) < 0)
        return -1;
    while (!content.empty()) {
        const ssize_t n = ::write(file.get(), content.data(), content.size());
        if (n >= 0)
            content.remove_prefix(static_cast<size_t>(n));
        else if (errno != EINTR)
            return -1;
    }
    if (::fsync(file.get()) < 0 ||
        ::rename(temporary.c_str(), platform::host_path(store_path).c_str()) < 0)
        return -1;
    return ::fsync(locked_dir.get());
}

} // namespace

std::optional<std::string> getsyscfg(std::string_view key)
{
    if (!is_key(key))
        return std::nullopt;
    const std::string store = platform::read_file(store_path).value_or("");
    if (const auto value = find_value(store, key))
        return std::string{*value};
    return device_fact(key);
}

std::optional<std::string> getsyscfg_nonempty(std::string_view key)
{
    auto value = getsyscfg(key);
    if (value && value->empty())
        value.reset();
    return value;
}

bool getsyscfg_flag(std::string_view key)
{
    return getsyscfg(key) == "1";
}

int setsyscfg(std::string_view key, std::string_view value)
{
    if (!is_key(key))
        return -1;
    // Some values come from the network; a line end in one would set a second key.
    value = value.substr(0, value.find_first_of(std::string_view{"\r\n\0", 3}));

    const unique_fd lock = lock_store();
    auto store = read_or_empty(store_path);
    if (!lock || !store)
        return -1;

    if (const auto old = find_value(*store, key)) {
        if (*old == value)
            return 0;
        store->replace(static_cast<size_t>(old->data() - store->data()), old->size(), value);
    } else {
        if (!store->empty() && store->back() != '\n')
            *store += '\n';
        store->append(key).append("=").append(value).append("\n");
    }
    return replace_store(lock, *store);
}

int syscfg_reset()
{
    const unique_fd lock = lock_store();
    const auto defaults = read_or_empty(defaults_path);
    return lock && defaults ? replace_store(lock, *defaults) : -1;
}

} // namespace gw
