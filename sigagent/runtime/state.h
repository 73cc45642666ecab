// The table-driven state machine under the lines and the transfer sessions. A machine's record
// names its `state_type` and `event_type`.
#pragma once

#include <span>

namespace gw::sigagent {

// A handler that returns non-zero refuses the transition.
template <typename T>
struct state_op {
    typename T::event_type event;
    int (*handler)(T&);
    typename T::state_type next;
};

// Several entries may have the same state. They are searched in order, so an earlier one overrides
// single rows of a later one.
template <typename T>
struct state_entry {
    typename T::state_type state;
    std::span<const state_op<T>> ops;
};

template <typename T>
struct state_handle {
    std::span<const state_entry<T>> entries;
    int (*hook)(T&) = nullptr; // runs after every transition
};

// 0 for a transition; -1 when the handler refused or the state has no row for the event. A handler
// may raise further events; the outer row's next state then wins.
template <typename T>
int state_proc_event(const state_handle<T>& handle, typename T::event_type event,
                     typename T::state_type& state, T& object)
{
    for (const state_entry<T>& entry : handle.entries) {
        if (entry.state != state)
            continue;
        for (const state_op<T>& op : entry.ops) {
            if (op.event != event)
                continue;
            if (op.handler(object) != 0)
                return -1;
            state = op.next;
            if (handle.hook)
                handle.hook(object);
            return 0;
        }
    }
    return -1;
}

} // namespace gw::sigagent
