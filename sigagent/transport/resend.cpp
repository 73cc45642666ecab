// The resend and re-receive lists: the repeats that no transaction is left to send or absorb
// (RFC 3261, 13.2.2.4 and 13.3.1).
#include "sigagent/app.h"
#include "sigagent/runtime/log.h"
#include "sigagent/sipstack/fields.h"
#include "sigagent/sipstack/serialise.h"
#include "sigagent/ua/callback.h"

namespace gw::sigagent {
namespace {

constexpr auto answer_interval = 500ms;
constexpr auto ringing_interval = 60s;
constexpr auto keep_time = 10s;

// A peer can fill either list with re-INVITEs. Beyond this, the oldest entry gives way.
constexpr size_t most_kept = 64;

template <typename Entry>
Entry* keep(klist<Entry>& list, phone& ua, message_ptr message, const host_port& to,
            std::chrono::seconds lifetime)
{
    if (!message)
        return nullptr;
    if (list.size() >= most_kept)
        klist_pop_back(list);
    auto entry = std::make_unique<Entry>(&ua);
    entry->message = std::move(message);
    entry->to = to;
    entry->deadline = platform::now() + lifetime;
    klist_push(list, std::move(entry));
    return klist_first(list);
}

template <typename Entry>
void send_kept(Entry& entry)
{
    app& agent = app_of(entry);
    const bool without_routes = agent.settings.gi_disable_route_field;
    if (const auto text = osip_message_to_str_route(*entry.message, without_routes))
        transport_send_message(agent, *text, entry.to);
}

bool same_tag(const osip_from_t* a, const osip_from_t* b)
{
    const std::string tag = tag_of(a);
    return !tag.empty() && tag == tag_of(b);
}

// The method of the CSeq plays no part: an ACK or CANCEL has the number of its INVITE.
bool same_request(const osip_message_t& a, const osip_message_t& b)
{
    return a.cseq && b.cseq &&
           std::string_view{or_empty(a.cseq->number)} == or_empty(b.cseq->number) &&
           same_tag(a.from, b.from);
}

// The resend list.

int resend_msg_timeout_cmp(const resend_msg& entry, monotonic_time now)
{
    return entry.deadline < now ? 0 : 1;
}

int resend_msg_ack_cmp(const resend_msg& entry, const osip_message_t& ack)
{
    return same_request(*entry.message, ack) && same_tag(entry.message->to, ack.to) ? 0 : 1;
}

int resend_msg_cancel_cmp(const resend_msg& entry, const osip_message_t& cancel)
{
    return same_request(*entry.message, cancel) ? 0 : 1;
}

int transport_resend(resend_msg& entry)
{
    if (resend_msg_timeout_cmp(entry, platform::now()) == 0) {
        LOG("timeout!");
        return timer_done;
    }
    send_kept(entry);
    return timer_again;
}

int acknowledge(app& agent, const osip_message_t& ack)
{
    int result = 0;
    while (const auto entry = klist_remove_get(agent.phone.resend_list, ack, resend_msg_ack_cmp)) {
        LOG("tag & cseq matched!");
        if (entry->message->status_code == SIP_OK)
            result = transport_process_ack(agent, ack);
    }
    return result;
}

// The re-receive list.

int rerecv_msg_timeout_cmp(const rerecv_msg& entry, monotonic_time now)
{
    return entry.deadline < now ? 0 : 1;
}

int rerecv_msg_inv_resp_cmp(const rerecv_msg& entry, const osip_message_t& response)
{
    const osip_message_t& kept = *entry.message;
    const bool acknowledges = method_of(kept).starts_with("ACK") && same_request(kept, response) &&
                              same_tag(kept.to, response.to);
    return acknowledges ? 0 : 1;
}

int rerecv_msg_inv_cmp(const rerecv_msg& entry, osip_message_t* invite)
{
    osip_message_t& kept = *entry.message;
    // A new call is told apart by its Call-ID, without printing anything.
    if (!method_of(kept).starts_with("INVITE") ||
        osip_call_id_match(kept.call_id, invite->call_id) != OSIP_SUCCESS)
        return 1;
    const auto text = osip_message_to_str(kept);
    const bool same = text && text == osip_message_to_str(*invite);
    osip_message_force_update(invite); // whoever gets it may change it
    return same ? 0 : 1;
}

void rerecv_send(rerecv_msg& entry)
{
    send_kept(entry);
}

} // namespace

resend_msg::~resend_msg()
{
    LOG("Destroy resend msg");
}

void transport_keep_response(phone& ua, const osip_message_t& response, const host_port& to)
{
    const bool ringing = response.status_code == SIP_RINGING;
    const auto ring_time = std::chrono::floor<std::chrono::seconds>(settings_of(ua).unanswer_exp);
    const auto lifetime = ringing ? ring_time - keep_time : keep_time;
    if (resend_msg* entry = keep(ua.resend_list, ua, osip_copy(&response), to, lifetime))
        ktimer_set(timers_of(ua), ringing ? ringing_interval : answer_interval, transport_resend,
                   *entry);
}

void transport_keep_invite(phone& ua, const osip_message_t& invite)
{
    keep(ua.rerecv_list, ua, osip_copy(&invite), {}, keep_time);
}

void transport_send_ack(phone& ua, message_ptr ack, const host_port& to)
{
    if (rerecv_msg* entry = keep(ua.rerecv_list, ua, std::move(ack), to, keep_time))
        rerecv_send(*entry);
}

int transport_resend_filter(app& agent, const osip_message_t& message)
{
    klist<resend_msg>& list = agent.phone.resend_list;
    while (const auto late = klist_remove_get(list, platform::now(), resend_msg_timeout_cmp)) {
        LOG("transport resend timeout!");
        LOG("Delete 1 resend message!");
    }

    const std::string_view method = method_of(message);
    if (method.starts_with("ACK")) {
        LOG("is ack!");
        return acknowledge(agent, message);
    }
    if (method.starts_with("CANCEL")) {
        LOG("is Cancel!");
        klist_delete_ex(list, message, resend_msg_cancel_cmp);
    }
    return 0;
}

int transport_rerecv_filter(app& agent, osip_message_t& message)
{
    klist<rerecv_msg>& list = agent.phone.rerecv_list;
    while (klist_delete_ex(list, platform::now(), rerecv_msg_timeout_cmp) == 0) {
        LOG("find rerecv timeout item!");
        LOG("Delete 1 message!");
    }

    if (MSG_IS_RESPONSE(&message) && message.cseq &&
        std::string_view{or_empty(message.cseq->method)} == "INVITE") {
        LOG("is invite response");
        LOG("rerecv_list size = %d", static_cast<int>(list.size()));
        rerecv_msg* ack = klist_search_ex(list, message, rerecv_msg_inv_resp_cmp);
        if (ack)
            rerecv_send(*ack);
        return ack ? 1 : 0;
    }
    if (method_of(message).starts_with("INVITE")) {
        LOG("is invite msg!");
        return klist_search_ex(list, &message, rerecv_msg_inv_cmp) ? 1 : 0;
    }
    return 0;
}

} // namespace gw::sigagent
