/*
 * Builds the state tables that drive a line in operating modes 1 to 5 and picks a set by gi_omode.
 * Each row gives an event, its handler and the state that follows. A mode starts from the default
 * rows, drops or replaces some by key, and gathers the results in a list of states, which a handle
 * pairs with line_send_state. line_event_in asks for the handle at every event, so the option is
 * read anew each time. An event whose row is dropped has no transition in that state, which
 * line_settle has to allow for.
 */
#include "sigagent/line/modes.h"

#include "sigagent/line/default_table.h"

#include <array>

namespace gw::sigagent {
namespace {

using namespace line_tables;

// A copy of a constant table with some rows changed, so that a mode shows only what differs.
template <typename Row, auto key>
class table_like {
public:
    using key_type = std::remove_cvref_t<decltype(Row{}.*key)>;

    // The copy goes through at(), so in a constant a base table with more rows than the array
    // holds stops the build instead of writing past the end.
    constexpr explicit table_like(std::span<const Row> rows)
    {
        for (const Row& row : rows)
            rows_.at(size_++) = row;
    }

    constexpr table_like without(std::initializer_list<key_type> keys) const
    {
        table_like changed = *this;
        // Keys go one at a time and the remaining rows keep their order. A key that has no row
        // changes nothing, because remove_if then returns the old end.
        for (const key_type gone : keys) {
            const auto end = std::remove_if(changed.rows_.begin(), changed.rows_end(),
                                            [gone](const Row& row) { return row.*key == gone; });
            // Only the size shrinks. What remains in the array behind it is stale and stays out of
            // reach, since the span and rows_end both stop at size_.
            changed.size_ = static_cast<size_t>(end - changed.rows_.begin());
        }
        return changed;
    }

    // Each row replaces the one of its event or state, if there is one.
    constexpr table_like with(std::initializer_list<Row> rows) const
    {
        table_like changed = *this;
        for (const Row& row : rows) {
            // Taking the old row out first keeps each key to one row and needs no spare room:
            // replacing one of 5 rows goes from 5 to 4 and back to 5. The new row lands at the
            // end. If the list names a key twice, the last row wins.
            changed = changed.without({row.*key});
            changed.rows_.at(changed.size_++) = row;
        }
        return changed;
    }

    // The span points into this object, so a table has to outlive every state list that refers to
    // it. The tables below are named constants at namespace scope for that reason; a temporary
    // would leave the list dangling.
    constexpr operator std::span<const Row>() const { return {rows_.data(), size_}; }

private:
    constexpr auto rows_end() { return rows_.begin() + size_; }

    // One capacity serves both uses, the events of a state and the states of a mode. Raise it when
    // a longer table no longer compiles.
    std::array<Row, 28> rows_{};
    size_t size_ = 0;
};

using rows_of = table_like<state_op<line>, &state_op<line>::event>;
using states_of = table_like<state_entry<line>, &state_entry<line>::state>;

// clang-format off

// Mode 1: a transfer goes out as soon as its digits are in, without a consultation call.

constexpr auto mode1_ct_dial_state_op_array = rows_of(ct_dial_state_op_array).with({
    {lue_input, on_mode1_ct_dial_lue_input, idle},
});

// In this mode lue_input leads from ct_dial straight to idle, so ct_waiting has no rows at all.
constexpr auto mode1_line_state_entry = states_of(default_line_state_entry)
    .without({ct_waiting})
    .with({{ct_dial, mode1_ct_dial_state_op_array}});

// Modes 2 to 5 have no dispatch keys, no fax and no rows for a re-INVITE that fails.

constexpr auto plain_connected_rows = rows_of(connected_state_op_array).without({
    lne_retrieve_fail, lne_reinvite_fail, lue_t38, lue_dispatch_keep_hold, lue_dispatch_keep_reject,
    lue_dispatch_keep_wait, lue_dispatch_drop_answer, lue_dispatch_hold_answer,
});

// Mode 2: transfer and conference are the network's, and `newui` follows the registration closely.

constexpr state_op<line> start_in_progress_state_op_array[] = {
    {lue_hook_on,       on_idle_error_lue_hook_on, start_in_progress},
    {lne_connect,       on_idle_error_lne_connect, idle},
    {lne_call_in,       on_idle_lne_call_in,       ringing},
    {lne_disconnect,    on_idle_lne_disconnect,    idle_error},
    {lne_auth,          on_idle_error_lne_auth,    registry_failed},
    {lne_reauth,        on_idle_error_lne_reauth,  registry_failed},
    {lne_errid,         on_idle_error_lne_errid,   registry_failed},
    {lne_registry_fail, on_registry_fail,          registry_failed},
    {lue_hw_fail,       on_hw_fail,                hw_fail},
};

// The rows of start_in_progress, except that an incoming call is not taken and a repeated
// lne_registry_fail makes no transition. The row for lue_hook_on must be replaced too, or it would
// lead back to start_in_progress.
constexpr auto registry_failed_state_op_array = rows_of(start_in_progress_state_op_array)
    .without({lne_call_in, lne_registry_fail})
    .with({{lue_hook_on, on_idle_error_lue_hook_on, registry_failed}});

// lne_connect is what brings the two registration states to idle; a line that is already idle has
// no row for it.
constexpr auto mode2_idle_state_op_array = rows_of(idle_state_op_array)
    .without({lne_connect, lue_retrieve, lue_hw_fail});

// An incoming call has no transition here while the user is dialling.
constexpr auto mode2_dial_state_op_array = rows_of(dial_state_op_array)
    .without({lne_call_in})
    .with({{lue_input, on_mode2_dial_lue_input, dialing}});

// The line stays in dialing after lne_ct_wt_timeout, although the handler is the one named for
// ct_waiting.
constexpr auto mode2_dialing_state_op_array = rows_of(dialing_state_op_array)
    .without({lne_held})
    .with({
        {lue_hook_off,      on_mode2_dialing_lue_hook_off,   idle},
        {lne_ct_wt_timeout, on_ct_waiting_lne_ct_wt_timeout, dialing},
    });

// Neither key opens a second dialling step: lue_transfer ends at idle, and lue_conf leaves the
// line in connected.
constexpr auto mode2_connected_state_op_array = plain_connected_rows
    .without({lne_local_timeout})
    .with({
        {lue_transfer, on_mode2_connected_lue_transfer, idle},
        {lue_conf,     on_mode2_connected_lue_conf,     connected},
    });

constexpr auto mode2_held_state_op_array = rows_of(held_state_op_array).with({
    {lne_remote_busy, on_mode2_on_held_lne_remote_busy, remote_busy},
});

// No row leads here.
constexpr state_op<line> mode2_conf_waiting_state_op_array[] = {
    {lne_conf_success, on_mode2_conf_waiting_lne_success, connected},
    {lne_conf_fail,    on_mode2_conf_waiting_lne_fail,    connected},
};

// A line that follows the registration begins in start_in_progress, set by line_init, and
// lne_connect takes it from there to idle. As lue_conf never leaves connected, local_conf has no
// entry.
constexpr auto mode2_line_state_entry = states_of(default_line_state_entry)
    .without({local_conf})
    .with({
        {start_in_progress, start_in_progress_state_op_array},
        {registry_failed,   registry_failed_state_op_array},
        {idle,              mode2_idle_state_op_array},
        {dial,              mode2_dial_state_op_array},
        {dialing,           mode2_dialing_state_op_array},
        {connected,         mode2_connected_state_op_array},
        {held,              mode2_held_state_op_array},
        {conf_waiting,      mode2_conf_waiting_state_op_array},
    });

// Mode 3: the transfer key joins the two calls when there are two, and starts a transfer otherwise.

constexpr auto mode3_connected_state_op_array = plain_connected_rows
    .without({lne_local_timeout})
    .with({
        {lue_transfer,    on_mode3_connected_lue_transfer,    idle},
        {lue_transfer_ex, on_mode3_connected_lue_transfer_ex, ct_dial},
    });

// Only connected differs from the default set. After lue_transfer_ex the default rows of ct_dial
// carry on.
constexpr auto mode3_line_state_entry = states_of(default_line_state_entry)
    .with({{connected, mode3_connected_state_op_array}});

// Mode 4: the features are the network's, which hears of a hook flash by INFO.

constexpr auto mode4_idle_in_held_state_op_array = rows_of(idle_state_op_array)
    .without({lne_refresh, lue_retrieve, lne_registry_fail, lue_hw_fail})
    .with({{lne_call_in, mode4_on_idle_in_held_lne_call_in, connected}});

// No row leads here.
constexpr state_op<line> mode4_refer_state_op_array[] = {
    {lue_hook_off,    on_dial_lue_hook_off,       idle},
    {lue_input,       on_mode4_refer_lue_input,   refer},
    {lne_disconnect,  on_dial_lne_disconnect,     dial_error},
    {lne_remote_busy, on_dialing_lne_remote_busy, remote_busy},
    {lne_call_end,    on_connected_lne_call_end,  call_end},
};

// The keys for transfer, conference and retrieval have no rows. A hook flash runs its handler and
// leaves the line in connected.
constexpr auto mode4_connected_state_op_array = plain_connected_rows
    .without({lue_transfer, lue_conf, lue_retrieve, lne_local_timeout})
    .with({
        {lue_hook_flash, on_mode4_connected_lue_hook_flash, connected},
        {lne_retrieve,   mode4_on_connected_lne_retrieve,   idle_in_held},
    });

// A line enters idle_in_held from connected by lne_retrieve. line_search_idle counts that state as
// free, so the line can be picked for a new call, and lne_call_in then leads to connected, not to
// ringing.
constexpr auto mode4_line_state_entry = states_of(default_line_state_entry).with({
    {idle_in_held, mode4_idle_in_held_state_op_array},
    {refer,        mode4_refer_state_op_array},
    {connected,    mode4_connected_state_op_array},
});

// Mode 5: a limit on held calls, a consultation call that is placed at once, bare `newui` texts.

constexpr auto mode5_dial_state_op_array = rows_of(dial_state_op_array)
    .without({lue_retrieve, lne_call_in})
    .with({
        {lue_input,           mode5_on_dial_lue_input,       dialing},
        {lne_invite_rejected, mode5_on_dial_lne_invite_fail, connected},
    });

// A blind transfer is possible before the other party answers: this table and the next two each
// have a row for it that ends at idle, with a handler of its own.
constexpr auto mode5_dialing_state_op_array = rows_of(dialing_state_op_array)
    .without({lne_held})
    .with({{lue_blind_transfer, mode5_on_dialing_lue_blind_transfer, idle}});

constexpr auto mode5_remote_ringing_state_op_array = rows_of(remote_ringing_state_op_array)
    .without({lne_caller_drop, lne_remote_in_prog, lne_held})
    .with({{lue_blind_transfer, mode5_on_remote_ringing_lue_blind_transfer, idle}});

constexpr auto mode5_remote_in_prog_state_op_array = rows_of(remote_in_prog_state_op_array)
    .without({lne_caller_drop, lue_input})
    .with({{lue_blind_transfer, mode5_on_remote_in_prog_lue_blind_transfer, idle}});

// A hook flash goes to dial with a call still up, which is why the dial table of this mode has a
// way back: lne_invite_rejected returns to connected. Unlike modes 2 to 4, this one keeps the row
// for lne_local_timeout.
constexpr auto mode5_connected_state_op_array = plain_connected_rows
    .without({lue_retrieve})
    .with({
        {lue_hold,        mode5_on_connected_lue_hold,        holding},
        {lue_hook_flash,  mode5_on_connected_lue_hook_flash,  dial},
        {lne_remote_busy, mode5_on_connected_lne_remote_busy, remote_busy},
    });

// A rejected INVITE leads back to connected, as a retrieval does, while lne_refresh leads to
// call_end.
constexpr auto mode5_holding_state_op_array = rows_of(holding_state_op_array)
    .without({lue_input})
    .with({
        {lne_retrieve,        mode5_on_holding_lne_retrieve,    connected},
        {lne_refresh,         mode5_on_holding_lne_refresh,     call_end},
        {lne_invite_rejected, mode5_on_holding_lne_invite_fail, connected},
        {lne_remote_busy,     mode5_on_holding_lne_remote_busy, remote_busy},
    });

constexpr auto mode5_ct_dial_state_op_array = rows_of(ct_dial_state_op_array).with({
    {lue_input, mode5_on_ct_dial_lue_input, ct_waiting},
});

// Three keys share one handler and end at idle. Ringing leaves the line in ct_waiting, so these
// keys go on working until the other party answers or is busy.
constexpr state_op<line> mode5_ct_waiting_state_op_array[] = {
    {lue_hook_off,       mode5_on_ct_waiting_lue_hook_off,    idle},
    {lue_blind_transfer, mode5_on_ct_waiting_lue_hook_off,    idle},
    {lue_hold,           mode5_on_ct_waiting_lue_hook_off,    idle},
    {lne_remote_ringing, on_dialing_lne_remote_ringing,       ct_waiting},
    {lne_remote_answer,  on_remote_ringing_lne_remote_answer, connected},
    {lne_remote_busy,    on_remote_ringing_lne_remote_busy,   remote_busy},
};

// The tables for dialing and remote_ringing have no lne_held row, and the two held_on_ states are
// left out as well.
constexpr auto mode5_line_state_entry = states_of(default_line_state_entry)
    .without({held_on_dialing, held_on_remote_ringing})
    .with({
        {dial,           mode5_dial_state_op_array},
        {dialing,        mode5_dialing_state_op_array},
        {remote_ringing, mode5_remote_ringing_state_op_array},
        {remote_in_prog, mode5_remote_in_prog_state_op_array},
        {connected,      mode5_connected_state_op_array},
        {holding,        mode5_holding_state_op_array},
        {ct_dial,        mode5_ct_dial_state_op_array},
        {ct_waiting,     mode5_ct_waiting_state_op_array},
    });

// clang-format on

constexpr state_handle<line> default_line_state_handle{default_line_state_entry, line_send_state};
// All modes share one hook, so a line reports its transitions in the same way whatever tables it
// runs on.
constexpr state_handle<line> mode1_line_state_handle{mode1_line_state_entry, line_send_state};
constexpr state_handle<line> mode2_line_state_handle{mode2_line_state_entry, line_send_state};
constexpr state_handle<line> mode3_line_state_handle{mode3_line_state_entry, line_send_state};
constexpr state_handle<line> mode4_line_state_handle{mode4_line_state_entry, line_send_state};
constexpr state_handle<line> mode5_line_state_handle{mode5_line_state_entry, line_send_state};

} // namespace

const state_handle<line>& line_state_handle(const settings& config)
{
    // Any value outside 1 to 5, such as 0, gives the default set. The handles are constants, so
    // the returned reference stays valid.
    switch (config.gi_omode) {
    case 1:
        return mode1_line_state_handle;
    case 2:
        return mode2_line_state_handle;
    case 3:
        return mode3_line_state_handle;
    case 4:
        return mode4_line_state_handle;
    case 5:
        return mode5_line_state_handle;
    default:
        return default_line_state_handle;
    }
}

} // namespace gw::sigagent
