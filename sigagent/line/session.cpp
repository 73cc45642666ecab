#include "sigagent/line/session.h"

#include "sigagent/app.h"
#include "sigagent/line/steps.h"
#include "sigagent/line/uitrans.h"
#include "sigagent/runtime/log.h"
#include "sigagent/runtime/state.h"
#include "sigagent/ua/call_ops.h"
#include "sigagent/ua/media.h"
#include "sigagent/ua/sipmsg.h"

namespace gw::sigagent {
namespace {

using enum ct_state;

// Longer than a target rings before a proxy gives up on it (RFC 3261, timer C).
constexpr auto outcome_time_limit = 4min;

// A held call keeps its media session for as long as its party likes, and anyone in a call can send
// a REFER. The rest of the sessions are for new calls.
constexpr size_t most_parked = max_vox_sessions / 2;

constexpr std::string_view sipfrag_success = "SIP/2.0 200 OK\r\n";
constexpr std::string_view sipfrag_failure = "SIP/2.0 480 Remote Busy\r\n";

// Whether the user is still on the first call, waiting for the target.
bool user_waits(const ct_session& session)
{
    return session.first_call && line_user_call(session.line) == session.first_call.get();
}

int notify_referrer(ct_session& session, std::string_view sipfrag)
{
    message_ptr notify = build_notify_msg(*session.first_call, "refer", "terminated", sipfrag);
    if (!notify)
        return FAIL_WITH("build notify message error!");
    return phone_send_request(phone_of(session), std::move(notify)) ? 0 : -1;
}

void park(line& l, call_ptr c)
{
    if (l.pending_calls.size() >= most_parked) {
        phone_hang_up(*c);
        return;
    }
    phone_disable_media(c.get());
    line_park_call(l, std::move(c));
    line_event_in(l, lne_refresh);
}

// We received the REFER.

int on_ct_connecting_remote_ringing(ct_session&)
{
    return 0;
}

int on_ct_connecting_remote_answer(ct_session& session)
{
    if (!session.first_call)
        return FAIL_WITH("first call is null!");
    if (!session.second_call)
        return FAIL_WITH("second call is null!");
    if (notify_referrer(session, sipfrag_success) != 0)
        return -1;
    if (phone_ack(session.second_call.get()) != 0)
        return FAIL_WITH("phone ack error!");

    line& l = session.line;
    const bool line_is_free = user_waits(session) || !line_user_call(l);
    session.second_call->start_time = wall_seconds();
    phone_init_media(session.second_call.get(), codec_source::remote_sdp,
                     l.state == line_state::held || !line_is_free ? media_start::disabled
                                                                  : media_start::enabled);
    if (!line_is_free) {
        park(l, std::move(session.second_call));
        return 0;
    }
    line_make_current(l, std::move(session.second_call));
    line_event_in(l, lne_retrieve);
    line_event_in(l, lne_refresh);
    return 0;
}

int on_ct_connecting_remote_busy(ct_session& session)
{
    if (!session.first_call)
        return FAIL_WITH("first_call is null!");
    if (notify_referrer(session, sipfrag_failure) != 0)
        return -1;

    line& l = session.line;
    if (user_waits(session)) {
        line_make_current(l, std::move(session.first_call));
        if (l.state == line_state::connected)
            phone_enable_media(l.cur_call.get()); // off since the target was called
    } else if (line_user_call(l)) {
        park(l, std::move(session.first_call));
    }
    // Otherwise the user has hung up on the call, and it ends with the session.
    return 0;
}

int on_ct_remote_ringing_remote_busy(ct_session& session)
{
    if (!session.first_call)
        return FAIL_WITH("first_call is null!");
    line& l = session.line;
    if (session.second_call && session.second_call->dialog)
        line_ui_cmd(l, "REPLACE " + call_get_user_name(*session.second_call));
    if (notify_referrer(session, sipfrag_failure) != 0)
        return -1;

    session.release_delay = 0ms;
    // Few states have a row for a refusal. To the others the call has simply ended.
    if (user_waits(session) && line_event_in(l, lne_remote_busy) != 0)
        line_event_in(l, lne_call_end);
    return 0;
}

int on_ct_connecting_first_call_end(ct_session& session)
{
    if (!session.second_call)
        return FAIL_WITH("second call is null!");
    phone_cancel(session.second_call.get());
    if (user_waits(session))
        line_event_in(session.line, lne_call_end);
    return 0;
}

// We sent the REFER.

int on_ct_waiting_refer_response_success(ct_session&)
{
    return 0;
}

int on_ct_waiting_notify_success(ct_session& session)
{
    if (!session.first_call)
        return FAIL_WITH("no first call!");
    // The call is gone either way, so the session has nothing to wait for.
    if (phone_bye(session.first_call.get()) != 0)
        LOG("phoen bye error!");
    return 0;
}

int on_ct_waiting_notify_failed(ct_session& session)
{
    if (!session.first_call)
        return FAIL_WITH("no first call!");
    phone_bye(session.second_call.get());

    line& l = session.line;
    if (l.state != line_state::idle && l.state != line_state::idle_in_held) {
        park(l, std::move(session.first_call));
        return 0;
    }
    line_make_current(l, std::move(session.first_call));
    line_event_in(l, lne_local_ring);
    return 0;
}

int on_ct_waiting_notify_first_call_end(ct_session&)
{
    return 0;
}

int on_ct_waiting_notify_second_call_end(ct_session& session)
{
    session.second_call.reset();
    return 0;
}

constexpr auto& on_ct_remote_ringing_remote_answer = on_ct_connecting_remote_answer;
constexpr auto& on_ct_remote_ringing_first_call_end = on_ct_connecting_first_call_end;
constexpr auto& on_ct_waiting_refer_response_failed = on_ct_waiting_notify_failed;
constexpr auto& on_ct_waiting_refer_response_notify_success = on_ct_waiting_notify_success;
constexpr auto& on_ct_waiting_refer_response_notify_failed = on_ct_waiting_notify_failed;

// clang-format off
constexpr state_op<ct_session> ct_connecting_state_op_array[] = {
    {cte_remote_ringing, on_ct_connecting_remote_ringing, ct_remote_ringing},
    {cte_remote_busy,    on_ct_connecting_remote_busy,    done},
    {cte_remote_answer,  on_ct_connecting_remote_answer,  done},
    {cte_first_call_end, on_ct_connecting_first_call_end, done},
};

constexpr state_op<ct_session> ct_remote_ringing_state_op_array[] = {
    {cte_remote_answer,  on_ct_remote_ringing_remote_answer,  done},
    {cte_first_call_end, on_ct_remote_ringing_first_call_end, done},
    {cte_remote_busy,    on_ct_remote_ringing_remote_busy,    done},
};

constexpr state_op<ct_session> ct_waiting_refer_response_op_array[] = {
    {cte_refer_ok,        on_ct_waiting_refer_response_success,        ct_waiting_notify},
    {cte_refer_failed,    on_ct_waiting_refer_response_failed,         done},
    {cte_notify_ok,       on_ct_waiting_refer_response_notify_success, done},
    {cte_notify_failed,   on_ct_waiting_refer_response_notify_failed,  done},
    {cte_first_call_end,  on_ct_waiting_notify_first_call_end,         done},
    {cte_second_call_end, on_ct_waiting_notify_second_call_end,        ct_waiting_refer_response},
};

constexpr state_op<ct_session> ct_waiting_notify_op_array[] = {
    {cte_notify_ok,       on_ct_waiting_notify_success,         done},
    {cte_notify_failed,   on_ct_waiting_notify_failed,          done},
    {cte_first_call_end,  on_ct_waiting_notify_first_call_end,  done},
    {cte_second_call_end, on_ct_waiting_notify_second_call_end, ct_waiting_notify},
    {cte_remote_busy,     on_ct_waiting_notify_second_call_end, done},
};

constexpr state_entry<ct_session> ct_session_state_entry[] = {
    {ct_connecting,             ct_connecting_state_op_array},
    {ct_remote_ringing,         ct_remote_ringing_state_op_array},
    {ct_waiting_refer_response, ct_waiting_refer_response_op_array},
    {ct_waiting_notify,         ct_waiting_notify_op_array},
};
// clang-format on

constexpr state_handle<ct_session> ct_session_state_handle{ct_session_state_entry};

int ct_session_release_timer(ct_session& session)
{
    phone_bye(session.first_call.get());
    phone_bye(session.second_call.get());
    klist_delete_ex(session.line.ct_sessions, session, ct_session_cmp_common);
    return timer_done;
}

int ct_session_timeout(ct_session& session);

void finish(ct_session& session)
{
    session.state = done;
    ktimer_reset(timers_of(session), ct_session_timeout, session);
    ktimer_restart(timers_of(session), session.release_delay, ct_session_release_timer, session);
    line_settle(session.line);
}

int ct_session_timeout(ct_session& session)
{
    LOG("transfer has no outcome");
    if (ct_session_event(session, session.transferee ? cte_remote_busy : cte_notify_failed) != 0)
        finish(session);
    phone_bye(session.second_call.get());
    return timer_done;
}

template <typename Key, typename Predicate>
int either_call(const ct_session& session, const Key& key, Predicate predicate)
{
    const bool matches = (session.first_call && predicate(*session.first_call, key) == 0) ||
                         (session.second_call && predicate(*session.second_call, key) == 0);
    return matches ? 0 : 1;
}

} // namespace

ct_session::ct_session(sigagent::line& owner) : kobject{type, &owner}, line{owner} {}

std::unique_ptr<ct_session> ct_session_create(line& l)
{
    auto session = std::make_unique<ct_session>(l);
    ktimer_set(timers_of(l), outcome_time_limit, ct_session_timeout, *session);
    return session;
}

void ct_session_follow_refer(call_ptr referred, call_ptr consultation, bool refer_sent)
{
    line& l = referred->line;
    auto session = ct_session_create(l);
    session->first_call = std::move(referred);
    session->second_call = std::move(consultation);
    session->state = ct_waiting_refer_response;
    if (!refer_sent)
        ktimer_restart(timers_of(l), 0ms, ct_session_timeout, *session);
    klist_push_back(l.ct_sessions, std::move(session));
}

int ct_session_event(ct_session& session, ct_event event)
{
    const int result = state_proc_event(ct_session_state_handle, event, session.state, session);
    if (result == 0 && session.state == done)
        finish(session);
    return result;
}

int ct_session_cmp_common(const ct_session& session, const ct_session& other)
{
    return &session == &other ? 0 : 1;
}

int ct_session_cmp_trans(const ct_session& session, const osip_transaction_t& transaction)
{
    return either_call(session, transaction, call_search_inv_trans_cmp);
}

int ct_session_cmp_dialog_uac(const ct_session& session, const osip_message_t& response)
{
    return either_call(session, response, call_dialog_uac_cmp);
}

int ct_session_cmp_dialog_uas(const ct_session& session, const osip_message_t& request)
{
    return either_call(session, request, [&](const call& c, const osip_message_t& message) {
        if (&c == session.first_call.get())
            LOG("try to match uas in first call");
        else
            LOG("try to match uas in second call");
        return call_dialog_uas_cmp(c, message);
    });
}

int ct_session_cmp_call(const ct_session& session, const call& c)
{
    return either_call(session, c, call_simple_cmp);
}

} // namespace gw::sigagent
