// The far end of the agent's SIP socket: server, proxy and every remote party at once. Each method
// that sends lets the agent finish with the message before it returns.
#pragma once

#include "tests/sigagent/support/sip_text.h"
#include "tests/support/network.h"

#include <deque>
#include <functional>
#include <map>

namespace gw::test {

// One dialog as the far end sees it.
struct far_call {
    std::string call_id;
    std::string local;  // with our tag
    std::string remote; // with the agent's tag, once known
    std::string target;
    int cseq = 0;
    sip_text invite; // the last INVITE of the dialog, from either side
};

class sip_peer {
public:
    sip_peer(const sockaddr_in& agent, std::function<void()> settle,
             const sockaddr_in& local = loopback(0));

    // "127.0.0.1:port"
    std::string address() const { return endpoint_text(socket_.address()); }
    uint16_t port() const { return socket_.port(); }

    // While this is set, every REGISTER is granted at once and does not reach the inbox.
    bool grants_registrations = true;
    // What its Via names in place of its own address, as a phone behind a NAT names its private
    // one. Parameters such as ";rport" may follow.
    std::string sent_by;
    // While this is set, each SDP that it sends names a port of its own for the audio, as a phone
    // that opens a new socket for each, or a B2BUA that anchors the media, does.
    bool moves = false;
    // Where the far end of each dialog, by Call-ID, last asked for our audio: "address:port". An
    // SDP with the hold address 0.0.0.0 asks for none.
    std::map<std::string, std::string> audio_at;
    // What the agent has sent and the test has not taken, oldest first.
    std::deque<sip_text> inbox;

    // The oldest message of that kind ("BYE", "200"), perhaps only for one CSeq method.
    sip_text take(std::string_view kind, std::string_view cseq_method = {});
    // The kinds of all messages in the inbox, which this empties.
    std::vector<std::string> take_kinds();

    void send(std::string_view datagram);
    // A To without a tag gets one, except in a 100.
    void respond(const sip_text& request, int status, const sip_extras& extras = {});

    // A dialog that has sent nothing yet. It also serves for a request outside any dialog.
    far_call new_call(const std::string& to = "200", const std::string& from = "100");
    // Sends the dialog's next request, and returns it.
    sip_text request(far_call& call, const std::string& method, const sip_extras& extras = {});
    far_call invite(const sip_extras& extras = {.body = audio_sdp{}.text()},
                    const std::string& to = "200", const std::string& from = "100");
    // Takes the final response to the dialog's INVITE, acknowledges it and returns it.
    sip_text ack(far_call& call, const sip_extras& extras = {});
    void cancel(const far_call& call);

    // Answers an INVITE or re-INVITE of the agent with 200.
    far_call answer(const sip_text& invite,
                    const sip_extras& extras = {.body = audio_sdp{}.text()});

    // Moves what has arrived to the inbox; true when there was something.
    bool receive();

private:
    std::string new_via();
    std::string contact() const { return "Contact: <sip:peer@" + address() + ">"; }
    std::string response_to(const sip_text& request, int status, const sip_extras& extras) const;
    // Gives the SDP of the message a port of its own when the peer moves, and notes where it asks
    // for audio.
    std::string with_audio_noted(std::string_view datagram);

    udp_peer socket_;
    sockaddr_in agent_;
    std::function<void()> settle_;
    int serial_ = 0;
    int next_audio_port_ = 4100;
};

} // namespace gw::test
