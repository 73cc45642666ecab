#include "sigagent/transport/transport.h"

#include "sigagent/app.h"
#include "sigagent/runtime/log.h"
#include "sigagent/sipstack/parse.h"
#include "sigagent/sipstack/serialise.h"
#include "sigagent/sipstack/via.h"
#include "sigagent/ua/registration.h"

#include <cstring>

namespace gw::sigagent {
namespace {

constexpr auto stun_refresh_interval = 30s;
// An answer may cross the next request, or the one after it.
constexpr size_t most_stun_requests = 4;

rsock* relay_of(const phone& ua, const ksock& sock)
{
    return sock.fd == phone_sip_fd(ua) ? ua.relay.get() : nullptr;
}

// So that a failure of the relay reads like one of a socket.
ssize_t with_errno(const rsock& relay, ssize_t result)
{
    if (result < 0)
        errno = relay_get_last_error(relay);
    return result;
}

// What goes through the relay is not scrambled.
ssize_t send_datagram(app& agent, const ksock& sock, send_buf& datagram)
{
    const auto* to = std::get_if<sockaddr_in>(&datagram.to);
    if (rsock* relay = relay_of(agent.phone, sock); relay && to)
        return with_errno(*relay, relay_sendto(*relay, datagram.data, *to));
    scramble_datagram(agent, datagram.data);
    return send_buf_send(sock.fd, datagram);
}

ssize_t read_datagram(app& agent, const ksock& sock, sockaddr_in& sender)
{
    if (rsock* relay = relay_of(agent.phone, sock))
        return with_errno(*relay, relay_recvfrom(*relay, agent.gs_buffer, &sender));
    return receive_datagram(sock.fd, agent.gs_buffer, sender);
}

void receive_message(app& agent, std::string_view datagram, const sockaddr_in& sender)
{
    event_ptr event = osip_parse(datagram);
    if (!event)
        return;
    LOG_BLOCK("Receive a Message:\n%s", sip_loggable(datagram).c_str());
    // Before the filters, so that a kept INVITE and its repeat read alike.
    if (MSG_IS_REQUEST(event->sip))
        via_note_source(*event->sip, sender);
    if (transport_resend_filter(agent, *event->sip) != 0)
        LOG("resend message filtered!");
    else if (transport_rerecv_filter(agent, *event->sip) != 0)
        LOG("rerecv message filtered!");
    else
        sip_receive(agent.phone.stack, std::move(event));
}

// The mapped address, when the datagram answers a request of ours. Each request is answered once.
std::optional<sockaddr_in> take_stun_answer(std::vector<stun_id>& requests, byte_view datagram)
{
    // The coder would complain of every SIP message.
    const auto type = static_cast<stun_type>(byte_reader{datagram}.be16());
    StunMsg answer;
    if (type != stun_type::binding_response || !stunParseMessage(datagram, answer, false))
        return std::nullopt;
    const auto request = std::find(requests.begin(), requests.end(), answer.header.id);
    const auto mapped =
        request == requests.end() ? std::nullopt : stun_mapped_address(answer, *request);
    if (mapped)
        requests.erase(requests.begin(), request + 1);
    return mapped;
}

// Nothing is registered before the address to register is known.
int start_behind_nat(app& agent)
{
    phone& ua = agent.phone;
    if (ktimer_restart(agent.timers, stun_refresh_interval, phone_stun, ua) < 0)
        return FAIL_WITH("set timer error!");
    if (ua.mwi)
        klist_do(ua.groups, agent.timers, group_subscriber);
    for (group& g : ua.groups) {
        group_connect_vox(g, agent.timers);
        group_register(g, agent.timers);
    }
    agent.transport.g_stun_ok = true;
    return 0;
}

} // namespace

int transport_send(app& agent, ksock& sock)
{
    const auto datagram = klist_pop(sock.queue);
    if (!datagram)
        return 0;
    if (send_datagram(agent, sock, *datagram) < 0)
        return errno == EAGAIN ? 0 : FAIL_WITH("send error:%s", std::strerror(errno));
    if (!agent.settings.gi_is_stun)
        phone_keepalive(agent.phone);
    return 0;
}

int transport_recv(app& agent, ksock& sock)
{
    sockaddr_in sender{};
    const ssize_t length = read_datagram(agent, sock, sender);
    if (length < 0)
        return errno == EAGAIN ? 0 : FAIL_WITH("recv error:%s", std::strerror(errno));
    agent.sender = endpoint_text(sender);
    LOG("recv %d bytes from:%s", static_cast<int>(length), agent.sender.c_str());

    const auto datagram =
        descramble_datagram(agent, agent.gs_buffer.first(static_cast<size_t>(length)));
    if (!datagram)
        return -1;
    if (transport_spam_filter(agent, text_of(*datagram)) != 0) {
        LOG("message filtered by spam filter!");
        return 0;
    }
    phone_keepalive(agent.phone);
    if (transport_stun_filter(agent, *datagram) == 0)
        LOG("recv stun msg filtered!");
    else
        receive_message(agent, text_of(*datagram), sender);
    return 0;
}

int transport_error(app&, ksock&)
{
    return 0;
}

int msg_send(app& agent, std::string_view datagram, const host_port& to)
{
    const int fd = phone_sip_fd(agent.phone);
    const auto address = parse_ipv4(to.host);
    if (!address)
        return ksock_dns_sendto(agent.sockets, fd, bytes_of(datagram), to.host, to.port,
                                agent.resolver);
    LOG("%s:%d", to.host.c_str(), to.port);
    return ksock_sendto(agent.sockets, fd, bytes_of(datagram), make_address(*address, to.port));
}

int transport_send_message(app& agent, std::string_view text, const host_port& to)
{
    LOG_BLOCK("Sending Message to %s:%d:\n%s", sip_loggable(to.host).c_str(), to.port,
              sip_loggable(text).c_str());
    return msg_send(agent, text, to);
}

int transport_send_stun_request(phone& ua, const host_port& server)
{
    StunMsg request;
    stunBuildReqSimple(request, {}, false, false, 0);
    // The identifier is all that vouches for the answer, so it must not follow from the time.
    if (getentropy(request.header.id.data(), request.header.id.size()) < 0)
        LOG_FAILED();
    std::array<uint8_t, stun_max_message> buffer;
    const size_t length = stunEncodeMessage(request, buffer, {}, false);

    app& agent = app_of(ua);
    std::vector<stun_id>& requests = agent.transport.stun_requests;
    if (requests.size() == most_stun_requests)
        requests.erase(requests.begin());
    requests.push_back(request.header.id);
    return msg_send(agent, text_of(byte_view{buffer}.first(length)), server);
}

int transport_stun_filter(app& agent, byte_view datagram)
{
    if (!agent.settings.gi_is_stun)
        return -1;
    const auto mapped = take_stun_answer(agent.transport.stun_requests, datagram);
    if (!mapped)
        return -1;

    phone& ua = agent.phone;
    const std::string host = host_text(mapped->sin_addr);
    ua.local_port = port_of(*mapped);
    ua.client = ua.local_port == sip_default_port ? host : endpoint_text(*mapped);
    LOG("NAT IP:%s:%d", host.c_str(), ua.local_port);
    return agent.transport.g_stun_ok ? 0 : start_behind_nat(agent);
}

} // namespace gw::sigagent
