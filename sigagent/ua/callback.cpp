// Registering the stack's callbacks, and the two that serve every transaction: sending its
// messages, and its end.
#include "sigagent/ua/callback.h"

#include "sigagent/app.h"
#include "sigagent/runtime/log.h"
#include "sigagent/sipstack/fields.h"
#include "sigagent/sipstack/serialise.h"
#include "sigagent/sipstack/via.h"
#include "sigagent/ua/callback_steps.h"
#include "sigagent/ua/registration.h"
#include "sigagent/ua/rfc2833.h"
#include "sigagent/ua/sipmsg.h"

namespace gw::sigagent {
namespace {

// The length of the datagram, or -1.
int cal_message_len(const settings& config, osip_message_t& message, std::string& text)
{
    const auto serialise = has_content_type(message, telephone_event_type)
                               ? osip_message_to_str2_route
                               : osip_message_to_str_route;
    text = serialise(message, config.gi_disable_route_field).value_or("");
    return text.empty() ? -1 : static_cast<int>(text.size());
}

int kept_ringing_cmp(const resend_msg& kept, const osip_message_t& response)
{
    const osip_message_t& ringing = *kept.message;
    const bool same_invite =
        osip_call_id_match(ringing.call_id, response.call_id) == OSIP_SUCCESS &&
        osip_cseq_match(ringing.cseq, response.cseq) == OSIP_SUCCESS;
    return ringing.status_code == SIP_RINGING && same_invite ? 0 : 1;
}

void keep_invite_response(phone& ua, const osip_message_t& response, const host_port& to)
{
    // The ACK would not stop the 180 when the final response has another tag.
    while (response.status_code >= SIP_OK &&
           klist_delete_ex(ua.resend_list, response, kept_ringing_cmp) == 0) {
    }
    // The stack sends the 180 again for every repeat of the INVITE.
    const bool first_ringing = response.status_code == SIP_RINGING &&
                               !klist_search_ex(ua.resend_list, response, kept_ringing_cmp);
    if (MSG_IS_STATUS_2XX(&response) || first_ringing) {
        LOG("the message is INVITE");
        transport_keep_response(ua, response, to);
    }
}

int send_msg(osip_transaction_t* transaction, osip_message_t* message, char* host, int port, int)
{
    app& agent = app_of(record_of(*transaction));
    // The stack may send the message again, and a strict route must be rewritten only once.
    const message_ptr copy = has_strict_route(*message) ? osip_copy(message) : nullptr;
    osip_message_t& sent = copy ? *copy : *message;

    // A response goes back where its request came from, and not to a maddr of its Via, which the
    // stack would follow.
    const auto answered = MSG_IS_RESPONSE(&sent) ? response_destination(sent) : std::nullopt;
    host_port to = answered.value_or(host_port{or_empty(host), static_cast<uint16_t>(port)});
    if ((MSG_IS_RESPONSE(&sent) && !answered) ||
        sipmsg_get_destination(agent.settings, sent, to) < 0)
        return FAIL_WITH("no destination for the message");
    std::string text;
    if (cal_message_len(agent.settings, sent, text) < 1)
        return FAIL_WITH("the message cannot be serialised");
    transport_send_message(agent, text, to);
    if (transaction->ctx_type == IST)
        keep_invite_response(agent.phone, sent, to);
    return 0;
}

void kill_transaction(int, osip_transaction_t* transaction)
{
    LOG("transaction killed!state = %d,type = %d,transaction = %p", transaction->state,
        transaction->ctx_type, static_cast<void*>(transaction));
    if (!osip_transaction_get_your_instance(transaction)) {
        LOG("your intance is NULL.");
        return;
    }
    const osip_message_t* request = transaction->orig_request;
    const std::string_view method = request ? method_of(*request) : "";
    const bool ours = transaction->ctx_type == NICT;
    if (method == "INVITE")
        invite_killed(*transaction);
    else if (ours && method == "REGISTER")
        register_killed(*transaction);
    else if (ours && method == "SUBSCRIBE")
        subscribe_killed(*transaction);
    else if (ours && method == "REFER")
        refer_killed(*transaction);
    sip_finish_transaction(*transaction);
}

template <void (*Handler)(osip_transaction_t&, osip_message_t&)>
void on_message(int, osip_transaction_t* transaction, osip_message_t* message)
{
    Handler(*transaction, *message);
}

// clang-format off
constexpr std::pair<int, osip_message_cb_t> message_callbacks[] = {
    {OSIP_NICT_STATUS_2XX_RECEIVED,      on_message<nict_status_2xx_received>},
    {OSIP_NICT_STATUS_4XX_RECEIVED,      on_message<nict_status_4xx_received>},
    {OSIP_NICT_STATUS_5XX_RECEIVED,      on_message<nict_status_err_received>},
    {OSIP_NICT_STATUS_6XX_RECEIVED,      on_message<nict_status_err_received>},
    {OSIP_ICT_STATUS_1XX_RECEIVED,       on_message<ict_status_1xx_received>},
    {OSIP_ICT_STATUS_2XX_RECEIVED,       on_message<ict_status_2xx_received>},
    {OSIP_ICT_STATUS_3XX_RECEIVED,       on_message<ict_status_3xx_received>},
    {OSIP_ICT_STATUS_4XX_RECEIVED,       on_message<ict_status_4xx_received>},
    {OSIP_ICT_STATUS_5XX_RECEIVED,       on_message<ict_status_err_received>},
    {OSIP_ICT_STATUS_6XX_RECEIVED,       on_message<ict_status_err_received>},
    {OSIP_IST_INVITE_RECEIVED,           on_message<ist_invite_received>},
    {OSIP_NIST_CANCEL_RECEIVED,          on_message<nist_cancel_received>},
    {OSIP_NIST_BYE_RECEIVED,             on_message<nist_bye_received>},
    {OSIP_NIST_OPTIONS_RECEIVED,         on_message<nist_options_received>},
    {OSIP_NIST_NOTIFY_RECEIVED,          on_message<nist_notify_received>},
    {OSIP_NIST_INFO_RECEIVED,            on_message<nist_info_received>},
    {OSIP_NIST_REGISTER_RECEIVED,        on_message<nist_register_received>},
    {OSIP_NIST_SUBSCRIBE_RECEIVED,       on_message<nist_subscribe_received>},
    {OSIP_NIST_UNKNOWN_REQUEST_RECEIVED, on_message<nist_unknown_request_received>},
};
// clang-format on

} // namespace

int phone_set_callback(phone& ua)
{
    osip_t* osip = ua.stack.osip;
    osip_set_cb_send_message(osip, send_msg);
    for (const int kind : {OSIP_ICT_KILL_TRANSACTION, OSIP_IST_KILL_TRANSACTION,
                           OSIP_NICT_KILL_TRANSACTION, OSIP_NIST_KILL_TRANSACTION})
        osip_set_kill_transaction_callback(osip, kind, kill_transaction);
    for (const auto& [kind, function] : message_callbacks)
        osip_set_message_callback(osip, kind, function);
    return 0;
}

} // namespace gw::sigagent
