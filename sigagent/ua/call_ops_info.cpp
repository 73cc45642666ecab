// What a line tells the far end during a call: DTMF, a hook flash, and the texts of its peer.
#include "common/text.h"
#include "sigagent/app.h"
#include "sigagent/line/voxtrans.h"
#include "sigagent/runtime/log.h"
#include "sigagent/sipstack/fields.h"
#include "sigagent/ua/call_ops.h"
#include "sigagent/ua/media.h"
#include "sigagent/ua/rfc2833.h"
#include "sigagent/ua/sipmsg.h"

namespace gw::sigagent {
namespace {

int send_info(line& l, const char* content_type, std::string_view body)
{
    message_ptr info = build_info_msg(l, content_type);
    if (!info)
        return FAIL_WITH("build info msg error!");
    set_body(*info, nullptr, body);
    return phone_send_request(phone_of(l), std::move(info)) ? 0 : -1;
}

// Our answer may name our telephone events to a peer that has none, which then drops them: it
// takes only what its own SDP lists, under its numbers (RFC 3264 section 6.1).
int dtmf_with_rtp(call& c, char digit)
{
    const auto type = peer_event_payload_type(c);
    if (!type) {
        LOG("the peer takes no telephone events");
        return 0;
    }
    const uint8_t event[] = {static_cast<uint8_t>(*type), static_cast<uint8_t>(digit)};
    return voxcli_call_send_event(c, vox_event_dtmf, event);
}

} // namespace

bool is_dtmf_string(std::string_view text)
{
    return text.find_first_not_of("1234567890*# ") == std::string_view::npos;
}

int phone_dtmf(line& l)
{
    if (!l.cur_call || l.dial_number.empty() || !is_dtmf_string(l.dial_number))
        return -1;
    call& c = *l.cur_call;
    const bool peer_chooses = c.remote_dtmf != dtmf_method::inband;
    switch (peer_chooses ? c.remote_dtmf : settings_of(l).gi_outband_dtmf_type) {
    case dtmf_method::rfc2833:
        return dtmf_with_rtp(c, l.dial_number.front());
    case dtmf_method::info:
        return dtmf_with_sip_info(l, nullptr);
    case dtmf_method::info_event:
        return dtmf_with_sip_info(l, telephone_event_type);
    default:
        return 0;
    }
}

int dtmf_with_sip_info(line& l, const char* content_type)
{
    if (l.dial_number.empty())
        return -1;
    const char digit = l.dial_number.front();
    if (!istarts_with(or_empty(content_type), telephone_event_type))
        return send_info(l, content_type, format("Signal=%c\r\nDuration=160\r\n", digit));

    auto event = rfc2833_create_event(digit);
    std::string payload;
    if (!event || rfc2833_fill_buffer(*event, payload) < 0)
        return -1;
    return send_info(l, content_type, payload);
}

int phonectl_with_info(line& l, std::string_view text)
{
    return send_info(l, nullptr, std::string{text} + "\r\n");
}

int phone_flashhook(line& l)
{
    return send_info(l, "application/broadsoft", "event flashhook\r\n");
}

} // namespace gw::sigagent
