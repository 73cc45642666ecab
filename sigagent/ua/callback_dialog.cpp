// The requests of a call other than INVITE and ACK: CANCEL, BYE, INFO, and the REFER and NOTIFY of
// a transfer.
#include "common/text.h"
#include "sigagent/app.h"
#include "sigagent/line/uitrans.h"
#include "sigagent/runtime/log.h"
#include "sigagent/sipstack/fields.h"
#include "sigagent/sipstack/serialise.h"
#include "sigagent/ua/call_ops.h"
#include "sigagent/ua/callback_steps.h"
#include "sigagent/ua/ccp.h"
#include "sigagent/ua/rfc2833.h"
#include "sigagent/ua/search.h"

namespace gw::sigagent {
namespace {

constexpr auto npos = std::string_view::npos;

// Answers a request of the call with 200, or one of no call with `otherwise`.
call* confirm_request(osip_transaction_t& transaction, int otherwise)
{
    call* c = phone_search_any_call_by_dialog_uas(phone_of(transaction), *transaction.orig_request);
    send_response(transaction, c ? build_reply(transaction, SIP_OK, "build response message.")
                                 : build_reply(transaction, otherwise, "build response message!"));
    return c;
}

void terminate_invite(call& c)
{
    if (!call_awaits_answer(c) || !c.inv_trans)
        return;
    osip_transaction_t& invite = *c.inv_trans.get();
    message_ptr response = build_reply(invite, SIP_REQUEST_TERMINATED, "build_response 487 error!");
    if (response)
        set_tag(*response->to, or_empty(c.dialog->local_tag));
    send_response(invite, std::move(response));
}

void report_missed_call(const call& c, const osip_message_t& cancel)
{
    const settings& config = settings_of(c);
    const std::string number = call_get_user_name(c);
    const std::string name = call_get_display_name(c);
    if (config.gi_old_ui == ui_dialect::newui)
        line_ui_cmd(c.line, build_cdr("IN", number, name, {}, 0s));
    if (config.gi_old_ui != ui_dialect::standard || !call_wants_record(c))
        return;

    const alias* account =
        klist_search_ex(c.line.group.aliases, user_of(cancel.req_uri), alias_search_by_dial_digits);
    if (!account)
        return;
    const std::string selector = config.gi_mul_svr ? format("#%d", account->id - 1) : "";
    line_ui_cmd(c.line,
                format("CDR I %s%s \"%s\" 0 0", selector.c_str(), number.c_str(), name.c_str()));
}

// A line of an INFO body that means something to the user interface.
struct info_line {
    std::string_view prefix;
    char separator; // before the value; 0 when there is no value
    const char* before;
    const char* after;
};

// clang-format off
constexpr info_line info_lines[] = {
    {"signal",               '=', "DTMF ", ""},
    {"calling-number",       ':', "SCRI ", " pending"},
    {"stop CallWaitingTone", 0,   "SCRI",  ""},
    {"PTT",                  '=', "PTT ",  ""},
};
// clang-format on

std::optional<std::string> ui_text_of(std::string_view text)
{
    for (const info_line& known : info_lines) {
        if (!istarts_with(text, known.prefix))
            continue;
        if (known.separator == 0)
            return known.before;
        const size_t separator = text.find(known.separator);
        const std::string value =
            separator == npos ? "" : ui_safe(trim(text.substr(separator + 1)));
        if (!value.empty())
            return known.before + value + known.after;
    }
    return std::nullopt;
}

// The first line that means something decides. Only the very first may lack its CR.
void parse_sip_body(std::string_view body, line& l)
{
    LOG_BLOCK("have body:%s", sip_loggable(body).c_str());
    do {
        if (const auto text = ui_text_of(body.substr(0, body.find_first_of("\r\n")))) {
            line_ui_cmd(l, *text);
            return;
        }
        const size_t next = body.find_first_not_of("\r\n ", body.find('\r'));
        body = next == npos ? "" : body.substr(next);
    } while (contains(body, "\r"));
}

// The status of a message/sipfrag body (RFC 3420); 0 when it is no response.
int sipfrag_status(std::string_view fragment)
{
    constexpr std::string_view version = "SIP/2.0 ";
    fragment = trim(fragment);
    return istarts_with(fragment, version) ? leading_int(fragment.substr(version.size())) : 0;
}

} // namespace

void nist_cancel_received(osip_transaction_t& transaction, osip_message_t& cancel)
{
    call* c = phone_search_any_call_by_dialog_uas(phone_of(transaction), cancel);
    send_response(transaction,
                  build_reply(transaction, c ? SIP_OK : SIP_CALL_TRANSACTION_DOES_NOT_EXIST,
                              "build response error!"));
    if (!c)
        return;
    if (call_awaits_answer(*c)) {
        terminate_invite(*c);
        if (!call_is_current(*c))
            report_missed_call(*c, cancel);
    } else if (c->answer_unconfirmed) {
        // It crossed our 200, which the caller may or may not have.
        phone_hang_up(*c);
    } else {
        return; // a CANCEL never ends a call that stands (RFC 3261, 9.2)
    }
    call_ended(*c, lne_call_end);
}

void nist_bye_received(osip_transaction_t& transaction, osip_message_t&)
{
    const bool lenient =
        settings_of(phone_of(transaction)).gi_pmode == provisioning::clear_bindings;
    call* c = confirm_request(transaction, lenient ? SIP_OK : SIP_CALL_TRANSACTION_DOES_NOT_EXIST);
    if (!c)
        return;
    // The INVITE of an early dialog still needs its end.
    terminate_invite(*c);
    if (c->phase == call_phase::calling)
        phone_hang_up(*c);
    call_ended(*c, lne_call_end);
}

void nist_info_received(osip_transaction_t& transaction, osip_message_t& info)
{
    LOG("sip info received");
    call* c = confirm_request(transaction, SIP_CALL_TRANSACTION_DOES_NOT_EXIST);
    const auto body = first_body(info);
    if (!c || !body)
        return;
    if (!has_content_type(info, telephone_event_type)) {
        parse_sip_body(*body, c->line);
    } else if (const auto digit = rfc2833_digit(*body)) {
        LOG("should generate DTMF!");
        line_ui_cmd(c->line, format("DTMF %c", *digit));
    }
}

int refer_process(osip_transaction_t& transaction, const osip_message_t& refer)
{
    LOG("Refer Method received!");
    call* c = phone_search_call_by_dialog_uas(phone_of(transaction), refer);
    if (!c)
        return FAIL_WITH("no call found, reject it!");
    if (!call_is_current(*c) || c->phase != call_phase::up)
        return FAIL_WITH("Bad, not for current call. reject it!");
    LOG("Good, it is for current call!");

    const auto target = header_value(refer, "Refer-To");
    if (!target)
        return FAIL_WITH("no refer-to header, reject it!");
    LOG("refer-to: %s", sip_loggable(*target).c_str());
    if (phone_transfer_invite(c->line, *target) < 0)
        return FAIL_WITH("build transfer invite error!");
    return send_response(
        transaction, build_tagged_reply(transaction, SIP_ACCEPTED, "build refer response error!"));
}

void process_notify_for_refer(osip_transaction_t& transaction, const osip_message_t& notify)
{
    ct_session* session = phone_search_ct_session_by_dialog_uas(phone_of(transaction), notify);
    if (!session) {
        LOG("no transfer session found!");
        return;
    }
    LOG("NOTIFY method find ct_session!");
    if (!session->first_call || call_dialog_uas_cmp(*session->first_call, notify) != 0)
        return;
    LOG("NOTIFY method match dialog!");
    const auto body = first_body(notify);
    if (!body) {
        LOG("no body!");
        return;
    }

    // Any final status ends the transfer (RFC 3515 section 2.4.5); a provisional one is news only.
    const int status = sipfrag_status(*body);
    const int status_class = status / 100;
    if (status_class == 2) {
        LOG("status code is %s! transfer success!", status == SIP_OK ? "200" : "2xx");
        ct_session_event(*session, cte_notify_ok);
    } else if (status_class >= 3 && status_class <= 6) {
        LOG("status code is %dxx! transfer failed!", status_class);
        ct_session_event(*session, cte_notify_failed);
    }
}

} // namespace gw::sigagent
