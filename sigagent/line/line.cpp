/*
 * Creates lines and answers questions about them: whether a line can take a call, which line a SIP
 * message or transaction belongs to, and who the other party is. The predicates return 0 for a
 * match and 1 otherwise, so their results have to be compared with 0. The two functions that take
 * `pick` return 0 in every case and narrow a running choice instead. Names and numbers for the
 * user interface are looked up on the call that line_user_call selects.
 */
#include "sigagent/line/line.h"

#include "sigagent/app.h"
#include "sigagent/line/uitrans.h"
#include "sigagent/runtime/log.h"
#include "sigagent/sipstack/dialog.h"
#include "sigagent/sipstack/fields.h"
#include "sigagent/ua/sipmsg.h"

namespace gw::sigagent {
namespace {

constexpr size_t max_display_name = 255;

// A predicate's result.
int match_if(bool matches)
{
    return matches ? 0 : 1;
}

bool is_idle(const line& l)
{
    return l.state == line_state::idle || l.state == line_state::idle_in_held;
}

const osip_dialog_t* current_dialog(const line& l)
{
    return l.cur_call ? l.cur_call->dialog.get() : nullptr;
}

} // namespace

line::line(sigagent::group& owner) : kobject{type, &owner}, group{owner} {}

int line_init(line& l)
{
    // A line that does not follow the registration keeps idle_error, the state that its
    // declaration gives it.
    if (settings_of(l).follows_registration())
        l.state = line_state::start_in_progress;
    return osip_rfc3264_init(l.rfc3264) == 0 ? 0 : FAIL_WITH("rfc3264 init error!");
}

std::unique_ptr<line> line_create(group& g)
{
    auto created = std::make_unique<line>(g);
    line_init(*created);
    return created;
}

call* line_user_call(const line& l)
{
    if (l.cur_call)
        return l.cur_call.get();
    // A transfer session counts only while its user is still on it: one that the user has left, or
    // that is done, is passed over.
    for (const ct_session& session : l.ct_sessions) {
        if (session.transferee && !session.user_left && session.state != ct_state::done)
            return session.first_call.get();
    }
    return nullptr;
}

int line_search_idle(const line& l)
{
    constexpr int takes_calls_off_hook = 2;
    // State dial counts as free only for gi_user_type 2; the two idle states count for any type.
    return match_if(is_idle(l) || (l.state == line_state::dial &&
                                   settings_of(l).gi_user_type == takes_calls_off_hook));
}

int line_search_error_idle(const line& l)
{
    return match_if(l.state == line_state::idle || l.state == line_state::idle_error);
}

int line_search_notin_dial(const line& l)
{
    return match_if(l.state != line_state::dial && l.state != line_state::dialing);
}

int line_search_default_and_idle(const line& l, int id)
{
    return match_idle_line_by_id(l, id);
}

int match_idle_line_by_id(const line& l, int id)
{
    return match_if(l.id == id && is_idle(l));
}

int line_search_dialog_uac(const line& l, const osip_message_t& response)
{
    return match_if(sip_dialog_matches_as_uac(current_dialog(l), response));
}

int line_search_dialog_uas(const line& l, const osip_message_t& request)
{
    return match_if(sip_dialog_matches_as_uas(current_dialog(l), request));
}

int line_search_trans_cmp(const line& l, const osip_transaction_t& transaction)
{
    return match_if(l.cur_call && l.cur_call->inv_trans.is(transaction));
}

int line_search_replaces(const call& c, std::string_view replaces)
{
    const std::string call_id = call_id_of(c);
    // An empty id has to be ruled out first: every text starts with the empty one, so it would
    // match any value.
    return match_if(!call_id.empty() && replaces.starts_with(call_id));
}

int line_search_idle2(line& l, line*& pick)
{
    // A tie goes to the later line, because of >=: idle lines with call counts 3, 1 and 1 give the
    // third.
    if (line_search_idle(l) == 0 && (!pick || pick->call_count >= l.call_count))
        pick = &l;
    return 0;
}

int line_search_min_pending(line& l, line*& pick)
{
    // Here a tie keeps the earlier line: pending lists of 2, 1 and 1 calls give the second.
    if (!pick || l.pending_calls.size() < pick->pending_calls.size())
        pick = &l;
    return 0;
}

std::string line_get_user_name(const line& l)
{
    const call* c = line_user_call(l);
    if (!c || !c->dialog)
        return l.dial_number;
    // An asserted number comes first, then remote_display_name; the user part of the remote URI
    // serves only when neither is set.
    if (const auto& stated = c->asserted_number ? c->asserted_number : c->remote_display_name)
        return ui_safe(*stated);
    return call_get_user_name(*c);
}

std::string line_get_display_name(const line& l)
{
    const call* c = line_user_call(l);
    if (!c || !c->dialog)
        return {};
    if (c->asserted_display_name)
        return ui_safe(*c->asserted_display_name);
    return call_get_display_name(*c);
}

std::string call_get_user_name(const call& c)
{
    return c.dialog ? ui_safe(user_of(c.dialog->remote_uri)) : "";
}

std::string call_get_display_name(const call& c)
{
    if (!c.dialog || !c.dialog->remote_uri)
        return {};
    // The cut comes before ui_safe: of a 300-byte name the first 255 bytes are kept, and only
    // those are made fit for the user interface.
    return ui_safe(unq(or_empty(c.dialog->remote_uri->displayname)).substr(0, max_display_name));
}

} // namespace gw::sigagent
