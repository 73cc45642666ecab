#include "sigagent/runtime/resolv.h"

#include "common/inet.h"
#include "common/text.h"
#include "platform/root.h"
#include "sigagent/runtime/log.h"

#include <ares.h>
#include <arpa/nameser.h>
#include <netdb.h>

#include <array>
#include <cstring>

namespace gw::sigagent {
namespace {

using std::chrono::milliseconds;

constexpr size_t most_name_servers = 10;
constexpr size_t longest_line = 99;
constexpr auto cache_lifetime = 3600s;
constexpr auto request_lifetime = 60s;

// Anyone can have a name looked up by writing it into a Via. Beyond these, the oldest gives way.
constexpr size_t most_waiting = 128;
constexpr size_t most_cached_answers = 256;

struct ares_deleter {
    void operator()(unsigned char* query) const { ares_free_string(query); }
    void operator()(hostent* host) const { ares_free_hostent(host); }
};

struct dns_answer {
    uint16_t query_id;
    std::vector<std::string> names; // the host's own, and its aliases
    in_addr address;
};

unique_fd open_socket()
{
    return unique_fd{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
}

std::vector<std::string_view> lines_of(std::string_view file)
{
    if (file.ends_with('\n'))
        file.remove_suffix(1);
    return split(file, '\n');
}

std::string_view take_word(std::string_view& line)
{
    line = trim(line);
    const std::string_view word = line.substr(0, line.find_first_of(" \t"));
    line.remove_prefix(word.size());
    return word;
}

void load_name_servers(resolver& dns, std::string_view file)
{
    for (std::string_view line : lines_of(file)) {
        if (dns.name_servers.size() == most_name_servers)
            return;
        LOG("line = %s", std::string{line}.c_str());
        if (line.size() > longest_line) {
            LOG("the config line is too long!");
            continue;
        }
        const std::string_view keyword = take_word(line);
        const auto address = parse_ipv4(take_word(line));
        if (iequals(keyword, "nameserver") && address)
            dns.name_servers.push_back(make_address(*address, NS_DEFAULTPORT));
    }
}

void add_to_cache(resolver& dns, lookup_item item)
{
    klist_insert(dns.cache, std::make_unique<lookup_item>(std::move(item)));
}

void load_hosts(resolver& dns, std::string_view file)
{
    for (std::string_view line : lines_of(file)) {
        if (line.starts_with('#'))
            continue;
        if (line.size() > longest_line) {
            LOG("hosts file line too long!");
            continue;
        }
        const auto address = parse_ipv4(take_word(line));
        const std::string_view name = take_word(line);
        if (address && !name.empty())
            add_to_cache(dns, {std::string{name}, *address});
    }
}

void remember(resolver& dns, std::string_view name, in_addr address)
{
    const lookup_item* oldest = nullptr;
    size_t answers = 0;
    for (const lookup_item& item : dns.cache) {
        if (!item.deadline)
            continue;
        ++answers;
        if (!oldest || item.deadline < oldest->deadline)
            oldest = &item;
    }
    if (answers >= most_cached_answers)
        klist_remove_get(dns.cache, *oldest);
    add_to_cache(dns, {std::string{name}, address, platform::now() + cache_lifetime});
}

std::optional<byte_vector> make_query(const std::string& name, uint16_t id)
{
    constexpr int recursion_desired = 1;
    unsigned char* bytes = nullptr;
    int length = 0;
    if (ares_mkquery(name.c_str(), ns_c_in, ns_t_a, id, recursion_desired, &bytes, &length) !=
        ARES_SUCCESS)
        return std::nullopt;
    const std::unique_ptr<unsigned char, ares_deleter> query{bytes};
    return byte_vector(bytes, bytes + length);
}

std::optional<dns_answer> decode_answer(byte_view datagram)
{
    hostent* decoded = nullptr;
    const int status = ares_parse_a_reply(datagram.data(), static_cast<int>(datagram.size()),
                                          &decoded, nullptr, nullptr);
    const std::unique_ptr<hostent, ares_deleter> host{decoded};
    // An answer that holds nothing but a CNAME decodes too.
    if (status != ARES_SUCCESS || !host || !host->h_addr_list || !host->h_addr_list[0])
        return std::nullopt;

    dns_answer answer{.query_id = byte_reader{datagram}.be16()};
    std::memcpy(&answer.address, host->h_addr_list[0], sizeof answer.address);
    if (host->h_name)
        answer.names.emplace_back(host->h_name);
    for (char** alias = host->h_aliases; alias && *alias; ++alias)
        answer.names.emplace_back(*alias);
    return answer;
}

// Reads one datagram and returns what recvfrom did. Only a name server's gives an answer.
ssize_t receive_answer(const resolver& dns, int fd, std::optional<dns_answer>& answer)
{
    std::array<uint8_t, 4096> buffer;
    sockaddr_in sender{};
    const ssize_t length = receive_datagram(fd, buffer, sender);
    const auto is_sender = [&](const sockaddr_in& server) { return same_endpoint(server, sender); };
    if (length > 0 && std::any_of(dns.name_servers.begin(), dns.name_servers.end(), is_sender))
        answer = decode_answer(byte_view{buffer}.first(static_cast<size_t>(length)));
    return length;
}

bool is_about(const dns_answer& answer, std::string_view name)
{
    if (name.ends_with('.'))
        name.remove_suffix(1);
    return std::any_of(answer.names.begin(), answer.names.end(),
                       [&](const std::string& known) { return iequals(known, name); });
}

int lookup_item_name_cmp(const lookup_item& item, std::string_view name)
{
    return three_way(std::string_view{item.name}, name);
}

int lookup_item_timeout_cmp(const lookup_item& item, monotonic_time now)
{
    return item.deadline && *item.deadline < now ? 0 : 1;
}

int wait_item_timeout_cmp(const wait_item& request, monotonic_time now)
{
    return request.deadline < now ? 0 : 1;
}

int wait_item_search_cmp(const wait_item& request, const dns_answer& answer)
{
    return is_about(answer, request.name) ? 0 : 1;
}

int wait_item_query_cmp(const wait_item& request, const dns_answer& answer)
{
    return request.query_id == answer.query_id ? wait_item_search_cmp(request, answer) : 1;
}

// A name that makes no query counts as asked, and fails at its deadline.
void wait_item_do(wait_item& request, resolver& dns, ksock_list& sockets)
{
    request.query_id = dns.query_id++;
    if (const auto query = make_query(request.name, *request.query_id)) {
        for (const sockaddr_in& server : dns.name_servers)
            ksock_sendto(sockets, dns.socket.get(), *query, server);
    }
}

} // namespace

int lookup_item_cmp(const lookup_item& a, const lookup_item& b)
{
    return lookup_item_name_cmp(a, b.name);
}

int resolver_init(resolver& dns)
{
    return getentropy(&dns.query_id, sizeof dns.query_id);
}

int resolver_start(resolver& dns, std::string_view config_path, std::string_view hosts_path)
{
    const auto config = platform::read_file(config_path);
    if (!config)
        return FAIL_WITH("open config file error:%s", std::strerror(errno));
    load_name_servers(dns, *config);

    const auto hosts = platform::read_file(hosts_path);
    if (!hosts)
        return FAIL_WITH("open hosts file error:%s", std::strerror(errno));
    load_hosts(dns, *hosts);

    dns.socket = open_socket();
    return dns.socket ? 0 : FAIL_WITH("create resolver socket error!");
}

std::optional<in_addr> resolver_lookup(const resolver& dns, std::string_view name)
{
    const lookup_item* item = klist_search_ex(dns.cache, name, lookup_item_name_cmp);
    return item ? std::optional{item->address} : std::nullopt;
}

int resolver_go(resolver& dns, std::string_view name, resolver_callback done)
{
    if (dns.waiting.size() >= most_waiting)
        klist_pop(dns.waiting)->done(std::nullopt);
    wait_item request{std::string{name}, platform::now() + request_lifetime, std::move(done)};
    return klist_push_back(dns.waiting, std::make_unique<wait_item>(std::move(request)));
}

void resolver_run(resolver& dns, ksock_list& sockets)
{
    const monotonic_time now = platform::now();
    klist_delete_ex(dns.cache, now, lookup_item_timeout_cmp);
    while (const auto late = klist_remove_get(dns.waiting, now, wait_item_timeout_cmp))
        late->done(std::nullopt);
    for (wait_item& request : dns.waiting) {
        if (!request.query_id)
            wait_item_do(request, dns, sockets);
    }
}

std::optional<milliseconds> resolver_get_timeout(const resolver& dns)
{
    const wait_item* oldest = klist_first(dns.waiting);
    if (!oldest)
        return std::nullopt;
    return std::max(std::chrono::floor<milliseconds>(oldest->deadline - platform::now()) + 1ms,
                    0ms);
}

int resolver_instant_go(resolver& dns, std::string_view name, in_addr& address,
                        std::chrono::seconds limit)
{
    const unique_fd socket = open_socket();
    if (!socket) {
        LOG("socket create error:%s", std::strerror(errno));
        std::exit(-1);
    }
    const uint16_t id = dns.query_id++;
    if (const auto query = make_query(std::string{name}, id)) {
        for (const sockaddr_in& server : dns.name_servers)
            send_buf_send(socket.get(), {*query, server});
    }

    const monotonic_time end = platform::now() + limit;
    for (monotonic_time now = platform::now(); now < end; now = platform::now()) {
        pollfd entry{.fd = socket.get(), .events = POLLIN};
        const int ready = platform::poll({&entry, 1}, std::chrono::ceil<milliseconds>(end - now));
        if (ready < 0 && errno != EINTR)
            return FAIL_WITH("poll error:%s", std::strerror(errno));
        if (ready <= 0)
            continue;

        std::optional<dns_answer> answer;
        if (receive_answer(dns, socket.get(), answer) < 0 && errno != EAGAIN)
            return FAIL_WITH("recv error:%s", std::strerror(errno));
        if (answer && answer->query_id == id && is_about(*answer, name)) {
            address = answer->address;
            remember(dns, name, address);
            return 0;
        }
    }
    LOG(" resolve timeout");
    return 1;
}

std::optional<in_addr> resolver_find(resolver& dns, std::string_view host,
                                     std::chrono::seconds limit)
{
    if (const auto dotted = parse_ipv4(host))
        return dotted;
    if (const auto cached = resolver_lookup(dns, host))
        return cached;
    in_addr address{};
    if (resolver_instant_go(dns, host, address, limit) != 0)
        return std::nullopt;
    return address;
}

int resolv_send(resolver&, ksock& sock)
{
    const auto query = klist_pop(sock.queue);
    if (query && send_buf_send(sock.fd, *query) < 0)
        return FAIL_WITH("send error:%s", std::strerror(errno));
    return 0;
}

int resolv_recv(resolver& dns, ksock& sock)
{
    std::optional<dns_answer> answer;
    const ssize_t length = receive_answer(dns, sock.fd, answer);
    if (length < 0)
        return FAIL_WITH("recv error:%s", std::strerror(errno));
    if (length == 0)
        return FAIL_WITH("recv 0 byte!");
    if (!answer || !klist_search_ex(dns.waiting, *answer, wait_item_query_cmp))
        return 0;

    while (const auto request = klist_remove_get(dns.waiting, *answer, wait_item_search_cmp)) {
        request->done(answer->address);
        remember(dns, request->name, answer->address);
    }
    return 0;
}

int resolv_error(resolver&, ksock&)
{
    return 0;
}

} // namespace gw::sigagent
