// Feeding a line's state machine, and keeping its state and its calls in agreement.
#include "sigagent/app.h"
#include "sigagent/line/modes.h"
#include "sigagent/line/steps.h"
#include "sigagent/line/tell.h"
#include "sigagent/line/timers.h"
#include "sigagent/ua/ccp.h"

namespace gw::sigagent {
namespace {

using enum line_state;

struct line_state_cmd {
    line_state state;
    const char* name;
};

constexpr line_state_cmd line_state_cmd_array[] = {
    {start_in_progress, "START-IN-PROGRESS"},
    {registry_failed, "REGISTRY-FAIL"},
    {idle, "IDLE"},
    {idle_error, "IDLE-ERROR"},
    {dial, "DIAL"},
    {dial_error, "DIAL-ERROR"},
    {dialing, "DIALING"},
    {remote_busy, "REMOTE-BUSY"},
    {remote_ringing, "REMOTE-RINGING"},
    {remote_in_prog, "REMOTE-IN-PROG"},
    {connected, "CONNECTED"},
    {call_end, "CALL-END"},
    {ringing, "RINGING"},
    {retrieving, "RETRIEVING"},
    {holding, "HOLDING"},
    {held, "HELD"},
    {ct_dial, "CT-DIAL"},
    {ct_waiting, "CT-WAITING"},
    {conf_waiting, "CONF-WAITING"},
    {local_ringing, "CT-FAILED"},
    {local_conf, "LOCAL-CONF"},
    {logout, "LOGOUT"},
};

const char* state_name(line_state state)
{
    for (const line_state_cmd& row : line_state_cmd_array) {
        if (row.state == state)
            return row.name;
    }
    return "UNKNOWN";
}

// For a state that is about a call, the event that takes the line out of it when the call is gone.
std::optional<line_event> event_for_lost_call(line_state state)
{
    switch (state) {
    case remote_ringing:
    case remote_in_prog:
        return lne_timeout;
    case connected:
    case ringing:
    case held:
    case local_ringing:
    case local_conf:
    case refer:
    case retrieving:
    case held_on_dialing:
    case held_on_remote_ringing:
        return lne_call_end;
    default:
        return std::nullopt;
    }
}

bool is_placing_call(const line& l)
{
    return (l.state == dialing || l.state == ct_waiting) &&
           l.cur_call->phase == call_phase::calling;
}

// In a state that is not about a call.
void let_go_of_calls(line& l)
{
    for (ct_session& session : l.ct_sessions)
        session.user_left = true;
    if (l.cur_call && !is_placing_call(l))
        line_park_call(l, std::move(l.cur_call));
}

} // namespace

int line_send_state(line& l)
{
    if (line_speaks(l, ui_dialect::newui))
        line_ui_cmd(l, build_state_message(state_name(l.state), std::exchange(l.ui_text, {})));
    return 0;
}

int line_event_in(line& l, line_event event)
{
    ++l.running_handlers;
    const int result = state_proc_event(line_state_handle(settings_of(l)), event, l.state, l);
    --l.running_handlers;
    if (result == 0)
        line_cancel_stale_timers(l);
    return result;
}

int line_change_state(line& l, line_event event)
{
    line_event_in(l, event);
    return 0;
}

void line_settle(line& l)
{
    if (l.running_handlers > 0) // the state is about to change
        return;
    // This ends a conference whose partner is gone, and changes nothing otherwise.
    if (l.state == local_conf)
        line_event_in(l, lne_refresh);
    if (const auto lost = event_for_lost_call(l.state); lost && !line_user_call(l))
        line_event_in(l, *lost);
    if (!event_for_lost_call(l.state))
        let_go_of_calls(l);
    // A transfer that stayed armed would hand some later caller to a number dialled long ago.
    if (l.transfer_flag == transfer_mark::armed && l.pending_calls.empty())
        l.transfer_flag = transfer_mark::none;
}

} // namespace gw::sigagent
