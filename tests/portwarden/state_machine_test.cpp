/*
 * Feeds events to a small object whose actions leave a mark in a string, so the string shows which
 * actions ran and in what order. Loading a table gives the object its state, after which events
 * come either from the test or from a time-out. Time moves only when a test calls pass().
 */
#include "portwarden/state_machine.h"

#include "tests/support/manual_clock.h"

#include <gtest/gtest.h>

namespace gw::test {
namespace {

using namespace portwarden;

struct probe : ata_state_machine<probe> {
    std::string seen;
};

// The mark is also the return value, which ata_emit_event() hands back, so a test can tell a
// handled event from event_not_handled.
template <char Mark>
int note(probe& object)
{
    object.seen += Mark;
    return Mark;
}

int collect(probe& object, char key)
{
    ata_append_input(object, key);
    return 0;
}

constexpr ata_state_table<probe> table = {
    {event::timed_out, note<'t'>},
    {event::gsm_power_low, note<'l'>},
    {event::gsm_key.digit, collect},
};

class state_machine : public testing::Test {
protected:
    state_machine() { ata_state_machine_init(object); }

    void pass(std::chrono::milliseconds time)
    {
        // Advancing the clock runs nothing by itself. timer_check_timeout() then fires what has
        // come due.
        clock.advance(time);
        timer_check_timeout();
    }

    manual_clock clock;
    probe object;
};

TEST_F(state_machine, events_are_names_in_any_case)
{
    EXPECT_EQ(ata_emit_event(object, event::timed_out), event_not_handled) << "no state yet";
    EXPECT_EQ(ata_emit_event(std::unique_ptr<probe>{}, event::timed_out), event_not_handled);

    _ata_load_state(object, "STATE", table);
    EXPECT_EQ(ata_emit_event(object, {"gsmpwl"}), 'l');
    EXPECT_EQ(ata_emit_event(object, {"GSMPW"}), event_not_handled);
    EXPECT_EQ(ata_emit_event(object, {"DTMFKeyPress"}), event_not_handled) << "without its key";
    EXPECT_EQ(object.seen, "l");
}

TEST_F(state_machine, a_time_out_belongs_to_one_load)
{
    // The last argument replaces timed_out as the event that the time-out emits. An unhandled
    // event in between neither fires the timer nor restarts it: 2499ms and 1ms still add up to
    // 2500ms.
    _ata_load_state(object, "STATE", table, 2500ms, input_rule::clear, event::gsm_power_low);
    pass(2499ms);
    ata_emit_event(object, event::hook_up);
    EXPECT_EQ(object.seen, "");
    pass(1ms);
    EXPECT_EQ(object.seen, "l");

    _ata_load_state(object, "STATE", table, 1s);
    pass(1s);
    pass(1s);
    EXPECT_EQ(object.seen, "lt");

    _ata_load_state(object, "STATE", table, 1s);
    // A new load without a time-out also cancels the one still pending, so an hour later there is
    // no second 't'.
    _ata_load_state(object, "STATE", table);
    pass(1h);
    EXPECT_EQ(object.seen, "lt");
}

TEST_F(state_machine, the_input_holds_127_keys)
{
    _ata_load_state(object, "STATE", table);
    for (int i = 0; i < 200; ++i)
        ata_emit_event(object, event::gsm_key('7'));
    _ata_load_state(object, "STATE", table, no_timeout, input_rule::keep);
    EXPECT_EQ(object.input, std::string(127, '7'));
}

TEST_F(state_machine, writable_tables_merge_rows_by_name)
{
    // The table fills three of the four rows. The changes then overwrite timed_out and put hook_up
    // in the last free row, so another new name finds no room and gets -1.
    ata_state_entry<probe> rows[4];
    const ata_state_entry<probe> changes[] = {{event::timed_out, note<'T'>},
                                              {event::hook_up, note<'h'>}};
    const ata_state_entry<probe> one_too_many[] = {{event::hook_down, note<'d'>}};
    reload_state<probe>(rows, table);
    EXPECT_EQ(replace_state<probe>(rows, changes), 0);
    EXPECT_EQ(replace_state<probe>(rows, one_too_many), -1);

    _ata_load_state(object, "STATE", rows);
    for (const auto kind : {event::timed_out, event::gsm_power_low, event::hook_up})
        ata_emit_event(object, kind);
    EXPECT_EQ(object.seen, "Tlh");

    reset_state_entry<probe>(rows);
    EXPECT_EQ(ata_emit_event(object, event::timed_out), event_not_handled);
    EXPECT_EQ(ata_emit_event(object, {""}), event_not_handled);
}

} // namespace
} // namespace gw::test
