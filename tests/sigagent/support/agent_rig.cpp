#include "tests/sigagent/support/agent_rig.h"

#include "common/text.h"
#include "platform/root.h"
#include "tests/support/scratch_root.h"

#include <cstring>

namespace gw::test {
namespace {

// A message needs this many passes at most between two visible steps of its way through the agent.
constexpr int quiet_passes = 3;

unique_fd bind_datagram(const std::string& path)
{
    const sockaddr_un address = platform::unix_address(path);
    ::unlink(address.sun_path);
    unique_fd sock{::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0)};
    if (::bind(sock.get(), as_sockaddr(address), sizeof address) < 0)
        std::abort();
    return sock;
}

} // namespace

agent_rig::agent_rig(int lines, uint16_t own_port, uint16_t peer_port)
    : sip_port{own_port}, peer{loopback(own_port), [this] { settle(); }, loopback(peer_port)}
{
    for (const char* path : {"/etc/resolv.conf", "/etc/hosts"}) {
        if (!platform::read_file(path))
            write_file(path, "");
    }
    for (int i = 0; i < lines; ++i)
        edges_.push_back(
            {fake_vox{format("/tmp/vox%d", i)}, bind_datagram(format("/tmp/.qovui%d", i))});
    clock.on_wait = [this] { serve_edges(); };
}

int agent_rig::init(const texts& options)
{
    texts words{"sigagent", "--lport", std::to_string(sip_port)};
    words.insert(words.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    // For an agent that takes its settings from the store.
    configure({format("SIP_LOCAL_PORT=%d", sip_port)});

    agent.reset();
    agent = std::make_unique<sigagent::app>();
    sigagent::cmd_config command;
    sigagent::set_osip_default_value(agent->settings);
    sigagent::parse_cmd(static_cast<int>(words.size()), argv.data(), command, agent->settings);
    return sigagent::app_init(*agent, command);
}

void agent_rig::start(const texts& options)
{
    texts all{"-s", peer.address(), "-u", "200", "--noalive"};
    all.insert(all.end(), options.begin(), options.end());
    if (init(all) < 0)
        std::abort();
    run_for(1100ms);
    forget_traffic();
}

bool agent_rig::serve_edges()
{
    bool any = peer.receive();
    for (sip_peer& added : added_peers_)
        any |= added.receive();
    if (other_peers)
        any |= other_peers();
    for (line_edges& edges : edges_) {
        any |= edges.vox.serve();
        char text[4096];
        for (ssize_t n = 0; (n = ::recv(edges.ui.get(), text, sizeof text, 0)) >= 0; any = true)
            edges.told.emplace_back(text, ::strnlen(text, static_cast<size_t>(n)));
    }
    return any;
}

void agent_rig::settle()
{
    for (int quiet = 0; quiet < quiet_passes;) {
        const size_t polls = clock.ready_polls;
        const size_t transactions = sip_transaction_count(agent->phone.stack);
        clock.advance(1us); // a timer fires only after its time
        sigagent::app_run_once(*agent, 0ms);
        const bool busy = serve_edges() || clock.ready_polls != polls ||
                          sip_transaction_count(agent->phone.stack) != transactions;
        quiet = busy ? 0 : quiet + 1;
    }
}

void agent_rig::run_for(std::chrono::milliseconds duration)
{
    const monotonic_time end = clock.now() + duration;
    settle();
    for (monotonic_time before = clock.now(); before < end; before = clock.now()) {
        sigagent::app_run_once(*agent, std::chrono::ceil<std::chrono::milliseconds>(end - before));
        // The real loop spins through the last millisecond before a timer.
        if (clock.now() == before)
            clock.advance(250us);
        settle();
    }
}

void agent_rig::ui(std::string_view command, size_t line)
{
    const sockaddr_un to = platform::unix_address(format("/tmp/.qovui_cli%zu", line));
    ::sendto(edges_.at(line).ui.get(), command.data(), command.size(), 0, as_sockaddr(to),
             sizeof to);
    settle();
}

texts agent_rig::take_ui(size_t line)
{
    return std::exchange(edges_.at(line).told, {});
}

sigagent::line& agent_rig::line(size_t index)
{
    for (sigagent::group& g : agent->phone.groups) {
        for (sigagent::line& l : g.lines) {
            if (l.ui_cli_addr == format("/tmp/.qovui_cli%zu", index))
                return l;
        }
    }
    std::abort();
}

void agent_rig::forget_traffic()
{
    peer.inbox.clear();
    for (line_edges& edges : edges_) {
        edges.told.clear();
        edges.vox.take_requests();
    }
}

far_call agent_rig::connect_incoming(const std::string& from)
{
    far_call call = peer.invite({.body = audio_sdp{}.text()}, "200", from);
    for (size_t i = 0; i < edges_.size(); ++i) {
        if (line(i).state == sigagent::line_state::ringing)
            ui("hd", i);
    }
    peer.ack(call);
    forget_traffic();
    return call;
}

far_call agent_rig::connect_outgoing(const std::string& number)
{
    ui("hd");
    ui(number);
    far_call call = peer.answer(peer.take("INVITE"));
    forget_traffic();
    return call;
}

sip_peer& agent_rig::add_peer(const sockaddr_in& local)
{
    return added_peers_.emplace_back(
        loopback(sip_port), [this] { settle(); }, local);
}

} // namespace gw::test
