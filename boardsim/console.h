// Commands in and events out, a line each, on the standard streams and on board.sock.
#pragma once

#include "boardsim/events.h"
#include "boardsim/listener.h"
#include "boardsim/poll_set.h"

#include <list>

namespace gw::boardsim {

inline constexpr char console_socket[] = "/board.sock";

class console {
public:
    // Carries out a command and returns its answer, without the last line end.
    using interpreter = callback<std::string(std::string_view)>;

    console(event_queue& events, interpreter interpret);

    bool create();
    void watch(poll_set& set);

    // Sends the waiting events, as far as each client takes them without making the board wait.
    void flush();

private:
    struct client {
        console& owner;
        unique_fd in; // none after end of file, when the client may still be listening
        unique_fd out;
        bool wants_routine_events = false;
        std::string input;
        std::string output;
    };

    static void accept_client(console& self, short events);
    static void read_commands(client& from, short events);
    static void write_output(client& to, short events);
    void distribute_events();

    event_queue& events_;
    interpreter interpret_;
    listener listener_{console_socket};
    std::list<client> clients_;
};

} // namespace gw::boardsim
