#include "sigagent/ua/callback_steps.h"

#include "common/text.h"
#include "sigagent/app.h"
#include "sigagent/line/uitrans.h"
#include "sigagent/runtime/log.h"
#include "sigagent/sipstack/fields.h"
#include "sigagent/sipstack/sdp_fields.h"
#include "sigagent/sipstack/serialise.h"
#include "sigagent/ua/media.h"
#include "sigagent/ua/search.h"
#include "sigagent/ua/sipmsg.h"

namespace gw::sigagent {
namespace {

constexpr char sdp_type[] = "application/sdp";
constexpr size_t longest_identity = 127;

std::optional<std::string> identity_header(const osip_message_t& message, std::string_view name)
{
    const auto value = header_value(message, name);
    return value ? std::optional{value->substr(0, longest_identity)} : std::nullopt;
}

enum class leading_blanks { skipped, kept };

// None when either mark is missing.
std::optional<std::string> text_between(std::string_view text, std::string_view open, char close,
                                        leading_blanks blanks = leading_blanks::skipped)
{
    const size_t opened = text.find(open);
    if (opened == std::string_view::npos)
        return std::nullopt;
    const size_t after = opened + open.size();
    const size_t from = blanks == leading_blanks::kept ? after : text.find_first_not_of(' ', after);
    const size_t to = text.find(close, from);
    if (to == std::string_view::npos)
        return std::nullopt;
    return std::string{text.substr(from, to - from)};
}

void tell_session(ct_session& session, const call& c)
{
    if (session.first_call.get() == &c)
        ct_session_event(session, cte_first_call_end);
    else if (ct_session_event(session, cte_second_call_end) != 0)
        ct_session_event(session, cte_remote_busy); // it ended before it was answered
}

} // namespace

phone& phone_of(const osip_transaction_t& transaction)
{
    return phone_of(record_of(transaction));
}

message_ptr build_reply(const osip_transaction_t& transaction, int status, const char* failure)
{
    message_ptr response =
        build_response_msg(*transaction.orig_request, phone_of(transaction), status);
    if (!response)
        LOG("%s", failure);
    return response;
}

message_ptr build_tagged_reply(const osip_transaction_t& transaction, int status,
                               const char* failure)
{
    message_ptr response = build_reply(transaction, status, failure);
    if (response && tag_of(response->to).empty())
        set_tag(*response->to, osip_call_id_new_random());
    return response;
}

message_ptr build_call_response(const osip_transaction_t& transaction, const call& c, int status,
                                const alias* account)
{
    message_ptr response = build_tagged_reply(transaction, status);
    if (!response)
        return nullptr;
    if (c.dialog && c.dialog->local_tag)
        set_tag(*response->to, c.dialog->local_tag);
    if (account)
        set_contact_by_alias(*response, *account);
    else
        set_contact(*response, c.line.group);
    return response;
}

int send_response(osip_transaction_t& transaction, message_ptr response)
{
    if (!response)
        return -1;
    return sip_send_response(transaction, std::move(response)) < 0 ? FAIL_WITH("something wrong!")
                                                                   : 0;
}

void attach_sdp(osip_message_t& message, const sdp_message_t* sdp)
{
    if (const std::string text = osip_print(sdp); !text.empty())
        set_body(message, sdp_type, text);
}

sdp_ptr read_sdp_body(std::string_view body, const char* failure)
{
    LOG_BLOCK("body:%s", sip_loggable(body).c_str());
    sdp_ptr sdp = sdp_parse(body);
    if (!sdp)
        LOG("%s", failure);
    return sdp;
}

int get_sdp(const osip_message_t& message, sdp_ptr& sdp)
{
    const auto body = first_body(message);
    if (!body || !has_content_type(message, sdp_type)) {
        LOG("%s", body ? "no sdp in message!" : "no body in message!");
        return 1;
    }
    sdp = read_sdp_body(*body, MSG_IS_REQUEST(&message) ? "sdp errror!" : "sdp error!");
    return sdp ? 0 : -1;
}

bool is_hold_sdp(const sdp_message_t& sdp)
{
    // Phones now hold by direction (RFC 3264 section 8.4); a peer that only listens holds nothing.
    return sdp_session_address(sdp) == sdp_hold_address || !sdp_audio_receives(sdp);
}

bool is_hold_answer(const sdp_message_t& sdp)
{
    // One that only sends is a source that we listen to, such as an announcement: the call is up,
    // and takes none of our audio (RFC 3264 section 6.1).
    return sdp_session_address(sdp) == sdp_hold_address ||
           sdp_audio_direction(sdp) == sdp_direction::inactive;
}

void get_remote_party_outband_dtmf_type(const osip_message_t& message, call& c)
{
    const auto* second = osip_item<osip_accept_t>(message.accepts, 1);
    if (!second)
        return;
    if (iequals(or_empty(second->type), "application") &&
        iequals(or_empty(second->subtype), "dtmf-relay"))
        c.remote_dtmf = dtmf_method::info;
    line_ui_cmd(c.line, "T_OB_DTMF 1");
}

void get_remote_party_id(const osip_message_t& invite, call& c)
{
    c.remote_display_name =
        text_between(identity_header(invite, "Remote-Party-ID").value_or(""), "\"", '"');
}

void get_p_asserted_identity(const osip_message_t& invite, call& c)
{
    const auto identity = identity_header(invite, "P-Asserted-Identity");
    if (!identity)
        return;
    c.asserted_number = text_between(*identity, "<sip:", '@');
    c.asserted_display_name = text_between(*identity, "\"", '"', leading_blanks::kept);
    if (c.asserted_number)
        LOG("P-Asserted-Identify=%s", ui_safe(*c.asserted_number).c_str());
}

void call_ended(call& c, line_event event)
{
    line& l = c.line;
    const kref<call> left{&c};
    c.phase = call_phase::ended;
    if (ct_session* session = phone_search_ct_session_by_call(phone_of(l), c)) {
        tell_session(*session, c);
    } else if (call_is_current(c)) {
        // A line that is still calling knows the end of a call only as a refusal.
        if (line_event_in(l, event) != 0 && event == lne_call_end && left)
            line_event_in(l, lne_remote_busy);
    } else {
        call_close_media(c);
        // HOLDING reports the end of the call that it holds, and looks for it in the list.
        if (l.state != line_state::holding || c.substate == pending_substate::waiting)
            call_destroy(&c);
        line_event_in(l, lne_refresh);
    }
    call_destroy(left.get());
    line_settle(l);
}

} // namespace gw::sigagent
