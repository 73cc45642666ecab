// A device node: the board's side of platform/sim_protocol.h, for the drivers to derive from.
#pragma once

#include "boardsim/events.h"
#include "boardsim/listener.h"
#include "boardsim/poll_set.h"
#include "common/bytes.h"
#include "platform/sim_protocol.h"

#include <list>

namespace gw::boardsim {

class node;

struct open_file {
    node& owner;
    unique_fd socket; // none once the program has closed the file
    bool readable = false;
    bool writable = false;
    bool carries_packets = false; // a voice node's choice of interface is made file by file
    bool discard_unread = false;  // set by a request that makes the data so far worthless

    bool is_open() const { return socket && (readable || writable); }
};

class node {
public:
    node(std::string path, event_queue& events) : events_{events}, listener_{std::move(path)} {}
    virtual ~node() = default;

    bool create();
    void watch(poll_set& set);

    const std::string& path() const { return listener_.path(); }
    const std::list<open_file>& files() const { return files_; }
    bool in_use() const;

    // Reports the refusal and returns `error`.
    int refuse(const std::string& why, int error = EINVAL);

protected:
    // Those that return a number return 0 or the errno that the program gets.
    virtual int on_open() { return 0; }
    virtual void on_write(open_file& file, byte_view data);
    virtual int on_request(open_file& file, uint32_t code, byte_span argument);
    virtual int on_machine_call(platform::sim_call call, byte_view argument);

    event_queue& events_;

private:
    static void accept_file(node& self, short events);
    static void serve_file(open_file& file, short events);
    bool serve_message(open_file& file);
    int carry_out(open_file& file, platform::sim_call call, byte_span argument);

    listener listener_;
    std::list<open_file> files_;
};

// Gives a reader its next read. One that has stopped reading loses it.
void deliver(const open_file& file, byte_view data);

} // namespace gw::boardsim
