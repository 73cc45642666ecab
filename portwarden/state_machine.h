// The state machine that every object of portwarden is. A state is a table of {event, handler}
// rows; a handler does its work and loads the next state itself.
#pragma once

#include "common/text.h"
#include "framework/timer.h"
#include "portwarden/events.h"

#include <algorithm>
#include <initializer_list>
#include <span>

namespace gw::portwarden {

inline constexpr int event_not_handled = -1;
inline constexpr std::chrono::milliseconds no_timeout{-1};
inline constexpr size_t max_input_length = 127;

// A row only compiles when the handler takes the event's argument, or none at all.
template <typename Object>
struct ata_state_entry {
    template <typename... Argument>
    using handler_of = int (*)(Object&, Argument...);

    constexpr ata_state_entry() = default;

    template <typename... Argument>
    constexpr ata_state_entry(event_kind<Argument...> kind,
                              std::type_identity_t<int (*)(Object&, Argument...)> function)
        : name{kind.name}, handler{function}
    {}

    template <typename Ignored>
    constexpr ata_state_entry(event_kind<Ignored> kind, handler_of<> function)
        : name{kind.name}, handler{function}
    {}

    std::string_view name; // empty in a spare row of a writable table
    std::variant<handler_of<>, handler_of<floor_word>, handler_of<char>,
                 handler_of<std::string_view>>
        handler;
};

template <typename Object>
using ata_state_table = std::initializer_list<ata_state_entry<Object>>;

template <typename Object>
using ata_state_rows = std::type_identity_t<std::span<const ata_state_entry<Object>>>;

// The base of `Object`. Timers and sockets point at an object, so it never moves.
template <typename Object>
struct ata_state_machine {
    ata_state_machine() = default;
    ata_state_machine(const ata_state_machine&) = delete;
    ata_state_machine& operator=(const ata_state_machine&) = delete;

    timer_ptr state_timer;
    std::string_view state_name;
    ata_state_rows<Object> table;
    event_kind<> timeout_event = event::timed_out;
    std::string input; // the keys collected so far
};

enum class input_rule { keep, clear };

namespace detail {

template <typename Object>
int run_handler(int (*handler)(Object&), Object& object, const event_argument&)
{
    return handler(object);
}

template <typename Object, typename Argument>
int run_handler(int (*handler)(Object&, Argument), Object& object, const event_argument& argument)
{
    const Argument* value = std::get_if<Argument>(&argument);
    return value ? handler(object, *value) : event_not_handled;
}

template <typename Rows>
auto find_row(Rows rows, std::string_view name)
{
    return std::find_if(rows.begin(), rows.end(),
                        [&](const auto& row) { return iequals(row.name, name); });
}

} // namespace detail

// Runs the first row that has the event's name, whatever the case, and returns its result.
template <typename Object>
int ata_emit_event(ata_state_machine<Object>& machine, const ata_event& event)
{
    const auto row = detail::find_row(machine.table, event.name);
    if (row == machine.table.end() || row->name.empty())
        return event_not_handled;
    auto& object = static_cast<Object&>(machine);
    return std::visit(
        [&](auto handler) { return detail::run_handler(handler, object, event.argument); },
        row->handler);
}

// An absent object handles nothing.
template <typename Object>
int ata_emit_event(const std::unique_ptr<Object>& object, const ata_event& event)
{
    return object ? ata_emit_event(*object, event) : event_not_handled;
}

template <typename Object>
void ata_timer_callback(ata_state_machine<Object>& machine)
{
    ata_emit_event(machine, machine.timeout_event);
}

// Leaves the object without a state: it ignores every event until one is loaded.
template <typename Object>
void ata_state_machine_init(ata_state_machine<Object>& machine)
{
    machine.state_timer = create_timer(0ms, {machine, ata_timer_callback<Object>});
    machine.state_name = {};
    machine.table = {};
    machine.input.clear();
}

// Enters a state, and cancels the time-out of the one before. Returns 0, for a handler to pass on.
template <typename Object>
int _ata_load_state(ata_state_machine<Object>& machine, std::string_view name,
                    ata_state_rows<Object> table, std::chrono::milliseconds timeout = no_timeout,
                    input_rule input = input_rule::clear,
                    event_kind<> timeout_event = event::timed_out)
{
    stop_timer(*machine.state_timer);
    machine.state_name = name;
    machine.table = table;
    machine.timeout_event = timeout_event;
    if (timeout > 0ms) {
        set_timer_interval(*machine.state_timer, timeout);
        start_timer(*machine.state_timer, timer_once);
    }
    if (input == input_rule::clear)
        machine.input.clear();
    return 0;
}

template <typename Object>
bool ata_in_state(const ata_state_machine<Object>& machine, ata_state_rows<Object> table)
{
    return machine.table.data() == table.data();
}

// A key that finds the input full is dropped.
template <typename Object>
void ata_append_input(ata_state_machine<Object>& machine, char key)
{
    if (machine.input.size() < max_input_length)
        machine.input += key;
}

template <typename Object>
void reset_state_entry(std::span<ata_state_entry<Object>> table)
{
    std::fill(table.begin(), table.end(), ata_state_entry<Object>{});
}

// Makes `table` a copy of `source`, as far as it has room.
template <typename Object>
void reload_state(std::span<ata_state_entry<Object>> table, ata_state_rows<Object> source)
{
    reset_state_entry(table);
    std::copy_n(source.begin(), std::min(source.size(), table.size()), table.begin());
}

// Each row replaces the one of its name, or takes the first spare row. -1 when there is none.
template <typename Object>
int replace_state(std::span<ata_state_entry<Object>> table, ata_state_rows<Object> rows)
{
    for (const ata_state_entry<Object>& row : rows) {
        auto place = detail::find_row(table, row.name);
        if (place == table.end())
            place = detail::find_row(table, "");
        if (place == table.end())
            return -1;
        *place = row;
    }
    return 0;
}

} // namespace gw::portwarden
