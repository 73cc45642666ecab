#include "tests/sigagent/support/sip_peer.h"

#include "common/text.h"

#include <algorithm>

namespace gw::test {
namespace {

std::string to_with_tag(const sip_text& request)
{
    return request.header("To") + (request.tag("To").empty() ? ";tag=far" : "");
}

// The URI of the Contact.
std::string target_of(const sip_text& message)
{
    const std::string contact = message.header("Contact");
    const size_t from = contact.find('<') + 1;
    return contact.substr(from, contact.find_first_of(";>", from) - from);
}

} // namespace

sip_peer::sip_peer(const sockaddr_in& agent, std::function<void()> settle, const sockaddr_in& local)
    : socket_{local}, agent_{agent}, settle_{std::move(settle)}
{}

bool sip_peer::receive()
{
    bool any = false;
    while (auto datagram = socket_.receive()) {
        any = true;
        sip_text message{std::move(*datagram), platform::now()};
        if (grants_registrations && message.kind() == "REGISTER")
            socket_.send(agent_, response_to(message, 200, {}));
        else
            inbox.push_back(std::move(message));
    }
    return any;
}

sip_text sip_peer::take(std::string_view kind, std::string_view cseq_method)
{
    const auto found = std::find_if(inbox.begin(), inbox.end(), [&](const sip_text& message) {
        return message.kind() == kind &&
               (cseq_method.empty() || message.cseq_method() == cseq_method);
    });
    if (found == inbox.end())
        return {};
    sip_text message = *found;
    inbox.erase(found);
    return message;
}

std::vector<std::string> sip_peer::take_kinds()
{
    std::vector<std::string> kinds;
    for (const sip_text& message : std::exchange(inbox, {}))
        kinds.push_back(message.kind());
    return kinds;
}

std::string sip_peer::with_audio_noted(std::string_view datagram)
{
    std::string text{datagram};
    const sip_text message{text};
    const size_t media = text.find("\r\nm=audio ");
    if (media == std::string::npos)
        return text;
    const size_t port_at = media + std::string_view{"\r\nm=audio "}.size();
    const size_t port_length = text.find(' ', port_at) - port_at;
    if (moves) {
        const std::string port = std::to_string(next_audio_port_);
        next_audio_port_ += 2;
        if (port.size() != port_length) // the Content-Length stays right
            std::abort();
        text.replace(port_at, port_length, port);
    }
    constexpr std::string_view connection = "c=IN IP4 ";
    const std::string body = message.body();
    const size_t found = body.find(connection);
    const size_t address_at = found + connection.size();
    const std::string address =
        found == std::string::npos
            ? "0.0.0.0"
            : body.substr(address_at, body.find('\r', address_at) - address_at);
    if (address != "0.0.0.0")
        audio_at[message.header("Call-ID")] = address + ':' + text.substr(port_at, port_length);
    return text;
}

void sip_peer::send(std::string_view datagram)
{
    socket_.send(agent_, with_audio_noted(datagram));
    settle_();
}

std::string sip_peer::response_to(const sip_text& request, int status,
                                  const sip_extras& extras) const
{
    std::vector<std::string> lines{format("SIP/2.0 %d Status", status)};
    for (const std::string& via : request.headers("Via"))
        lines.push_back("Via: " + via);
    lines.insert(lines.end(),
                 {"From: " + request.header("From"),
                  "To: " + (status == 100 ? request.header("To") : to_with_tag(request)),
                  "Call-ID: " + request.header("Call-ID"), "CSeq: " + request.header("CSeq")});
    const bool has_contact = std::any_of(extras.headers.begin(), extras.headers.end(),
                                         [](const auto& h) { return istarts_with(h, "Contact:"); });
    if (request.kind() == "INVITE" && !has_contact)
        lines.push_back(contact());
    return compose_sip(lines, extras);
}

void sip_peer::respond(const sip_text& request, int status, const sip_extras& extras)
{
    send(response_to(request, status, extras));
}

std::string sip_peer::new_via()
{
    // The port keeps apart the branches of two parties, which may name the same address.
    return format("Via: SIP/2.0/UDP %s;branch=z9hG4bK%d.%d",
                  sent_by.empty() ? address().c_str() : sent_by.c_str(), port(), ++serial_);
}

far_call sip_peer::new_call(const std::string& to, const std::string& from)
{
    const int serial = ++serial_;
    const std::string target = "sip:" + to + '@' + endpoint_text(agent_);
    return {.call_id = format("call%03d@peer", serial),
            .local = format("<sip:%s@%s>;tag=far%d", from.c_str(), address().c_str(), serial),
            .remote = '<' + target + '>',
            .target = target};
}

sip_text sip_peer::request(far_call& call, const std::string& method, const sip_extras& extras)
{
    sip_text message{
        compose_sip({method + ' ' + call.target + " SIP/2.0", new_via(), "From: " + call.local,
                     "To: " + call.remote, "Call-ID: " + call.call_id,
                     format("CSeq: %d %s", ++call.cseq, method.c_str()), contact()},
                    extras)};
    if (method == "INVITE")
        call.invite = message;
    send(message.raw);
    return message;
}

far_call sip_peer::invite(const sip_extras& extras, const std::string& to, const std::string& from)
{
    far_call call = new_call(to, from);
    request(call, "INVITE", extras);
    return call;
}

sip_text sip_peer::ack(far_call& call, const sip_extras& extras)
{
    const auto answers_it = [&](const sip_text& message) {
        return message.raw.starts_with("SIP/") && message.header("Call-ID") == call.call_id &&
               message.header("CSeq") == call.invite.header("CSeq");
    };
    const auto found = std::find_if(inbox.begin(), inbox.end(), [&](const sip_text& message) {
        return answers_it(message) && leading_int(message.kind()) >= 200;
    });
    if (found == inbox.end())
        return {};
    sip_text response = *found;
    std::erase_if(inbox, answers_it);

    // The ACK of a 2xx is a transaction of its own; any other belongs to the INVITE's.
    const bool accepted = response.kind().starts_with('2');
    if (accepted)
        call.remote = response.header("To");
    send(compose_sip({"ACK " + call.target + " SIP/2.0",
                      accepted ? new_via() : "Via: " + call.invite.header("Via"),
                      "From: " + call.local, "To: " + response.header("To"),
                      "Call-ID: " + call.call_id, format("CSeq: %d ACK", response.cseq())},
                     extras));
    return response;
}

void sip_peer::cancel(const far_call& call)
{
    const sip_text& invite = call.invite;
    send(compose_sip({"CANCEL " + invite.request_uri() + " SIP/2.0", "Via: " + invite.header("Via"),
                      "From: " + invite.header("From"), "To: " + invite.header("To"),
                      "Call-ID: " + call.call_id, format("CSeq: %d CANCEL", invite.cseq())},
                     {}));
}

far_call sip_peer::answer(const sip_text& invite, const sip_extras& extras)
{
    respond(invite, 200, extras);
    return {.call_id = invite.header("Call-ID"),
            .local = to_with_tag(invite),
            .remote = invite.header("From"),
            .target = target_of(invite),
            .cseq = 100,
            .invite = invite};
}

} // namespace gw::test
