/*
 * Plays a SIP phone over UDP: it writes requests as text, sends them and waits for the final
 * response. call() keeps the 200 OK in answer_, and later requests take their target and To header
 * from it, so a call must be up before take_floor() or hang_up(). A request that gets anything but
 * a 200 ends the process through fail().
 */
#include "bench/caller.h"

namespace gw::bench {

std::string caller::compose(const char* method, const test::sip_extras& extras)
{
    const std::string self = endpoint_text(signalling_.address());
    const std::string number = "sip:200@" + endpoint_text(callee_);
    const std::string contact = answer_.header("Contact");
    const std::string target = answer_ ? std::string{split(contact, '>').at(0).substr(1)} : number;
    // An ACK repeats the number of its INVITE. The first call sends INVITE 1, ACK 1 and BYE 2, and
    // the next INVITE is 3.
    if (std::string_view{method} != "ACK")
        ++cseq_;
    // calls_ goes into both the From tag and the Call-ID, so the requests of one call belong
    // together and the next call is a new one.
    return test::compose_sip(
        {format("%s %s SIP/2.0", method, target.c_str()),
         format("Via: SIP/2.0/UDP %s;branch=z9hG4bK%s%d", self.c_str(), method, cseq_),
         format("From: <sip:100@%s>;tag=%d", self.c_str(), calls_),
         "To: " + (answer_ ? answer_.header("To") : '<' + number + '>'),
         format("Call-ID: %d-%d@127.0.0.1", signalling_.port(), calls_),
         format("CSeq: %d %s", cseq_, method), format("Contact: <sip:100@%s>", self.c_str()),
         "Max-Forwards: 70"},
        extras);
}

// Returns the final response, which must be a 200.
test::sip_text caller::transact(const std::string& request)
{
    signalling_.send(callee_, request);
    for (;;) {
        const test::sip_text response{signalling_.receive(patience).value_or("")};
        const int status = leading_int(response.kind());
        // Provisional responses and late ones to an earlier request are skipped, each with a fresh
        // wait. A timeout leaves an empty response, which drops through to fail().
        if (response && (status < 200 || response.cseq() != cseq_))
            continue;
        if (status == 200)
            return response;
        fail(format("call %d: \"%s\" gets %s", calls_, test::sip_text{request}.start_line().c_str(),
                    response ? response.start_line().c_str() : "no answer"));
    }
}

micros caller::call()
{
    ++calls_;
    const test::audio_sdp offer{
        .port = media.port(),
        .payloads = "8 101",
        .more = {"a=rtpmap:8 PCMA/8000", "a=rtpmap:101 telephone-event/8000"}};
    const std::string invite = compose("INVITE", {.body = offer.text()});
    const auto start = stopwatch::now();
    answer_ = transact(invite);
    const micros taken = stopwatch::now() - start;
    // Only after answer_ is set, because compose() reads the target and the To header from it.
    signalling_.send(callee_, compose("ACK"));
    if (port_of(remote_media()) == 0)
        fail(format("call %d is answered without audio", calls_));
    return taken;
}

void caller::take_floor()
{
    transact(compose("INFO", {{"Content-Type: application/dtmf-relay"}, "PTT=ACTIVE\r\n"}));
}

void caller::hang_up()
{
    transact(compose("BYE"));
    // The next INVITE then goes to the callee's plain address, with a To that has no tag.
    answer_ = {};
}

sockaddr_in caller::remote_media() const
{
    return audio_address(answer_.body());
}

sockaddr_in audio_address(std::string_view sdp)
{
    constexpr std::string_view label = "m=audio ";
    const size_t at = sdp.find(label);
    // A description without an audio line gives port 0, which call() treats as an answer without
    // audio.
    const int port = at == std::string_view::npos ? 0 : leading_int(sdp.substr(at + label.size()));
    return loopback(static_cast<uint16_t>(port));
}

} // namespace gw::bench
