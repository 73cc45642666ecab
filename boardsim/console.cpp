/*
 * Splits what each client sends into lines, has each line interpreted and queues the answer for
 * that client alone, while events go to every client that wants them. The board's loop calls
 * watch() before it waits, which registers the handlers, and flush() after its ticks, which shares
 * out new events and writes what the clients will take.
 */
#include "boardsim/console.h"

#include "common/text.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <climits>

namespace gw::boardsim {
namespace {

constexpr size_t max_command = 64 * 1024;
constexpr size_t max_backlog = 1024 * 1024; // beyond it, a client that does not read loses lines

unique_fd duplicate(int fd)
{
    // Copies start at descriptor 3, so none takes the place of a closed standard stream, and
    // closing a copy leaves the original open.
    return unique_fd{::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1)};
}

void append_line(std::string& backlog, const std::string& line)
{
    if (backlog.size() < max_backlog)
        backlog += line + '\n';
}

bool takes_output(int fd)
{
    pollfd entry{.fd = fd, .events = POLLOUT};
    return platform::poll({&entry, 1}, 0ms) > 0;
}

} // namespace

console::console(event_queue& events, interpreter interpret)
    : events_{events}, interpret_{interpret}
{
    clients_.push_back({*this, duplicate(STDIN_FILENO), duplicate(STDOUT_FILENO)});
}

bool console::create()
{
    return listener_.listen(SOCK_STREAM);
}

void console::watch(poll_set& set)
{
    // Clients leave the list only here, before the new set refers to them; elsewhere a handler or
    // a loop over clients_ may still be using them.
    clients_.remove_if([](const client& each) { return !each.in && !each.out; });
    for (client& each : clients_) {
        set.add(each.in.get(), POLLIN, {each, read_commands});
        // Asking for POLLOUT with nothing to write would wake the loop at once; with no events
        // asked for, poll() still tells of a hangup.
        set.add(each.out.get(), each.output.empty() ? 0 : POLLOUT, {each, write_output});
    }
    set.add(listener_.fd(), POLLIN, {*this, accept_client});
}

void console::flush()
{
    distribute_events();
    for (client& each : clients_)
        write_output(each, 0);
}

void console::accept_client(console& self, short)
{
    while (unique_fd socket = self.listener_.accept())
        self.clients_.push_back({self, duplicate(socket.get()), std::move(socket), true});
}

void console::read_commands(client& from, short)
{
    char block[4096];
    const ssize_t size = ::read(from.in.get(), block, sizeof block);
    if (size > 0) {
        from.input.append(block, static_cast<size_t>(size));
    } else if (size == 0 || (errno != EAGAIN && errno != EINTR)) {
        from.in.reset();
        // Ends a last line that came without a line end, so that it is still carried out.
        from.input += '\n';
    }

    for (size_t end = 0; (end = from.input.find('\n')) != std::string::npos;) {
        const std::string command{trim(std::string_view{from.input}.substr(0, end))};
        from.input.erase(0, end + 1);
        if (command.empty())
            continue;
        from.owner.distribute_events(); // an answer follows everything that happened before it
        append_line(from.output,
                    end < max_command ? from.owner.interpret_(command) : "error: line too long");
    }
    // Keeps 65536 characters of an unfinished line, just enough for the test above to refuse it
    // once its end comes.
    from.input.resize(std::min(from.input.size(), max_command));
}

// Standard output is shared with other processes, so it stays blocking and is asked first.
void console::write_output(client& to, short events)
{
    if (events & (POLLHUP | POLLERR | POLLNVAL))
        to.out.reset();
    while (!to.output.empty() && to.out && takes_output(to.out.get())) {
        // A pipe that polls writable has room for PIPE_BUF bytes; a longer write could block the
        // board even then.
        const ssize_t size =
            ::write(to.out.get(), to.output.data(), std::min<size_t>(to.output.size(), PIPE_BUF));
        if (size > 0)
            to.output.erase(0, static_cast<size_t>(size));
        else if (errno == EAGAIN)
            return;
        else
            to.out.reset();
    }
}

void console::distribute_events()
{
    const std::vector<event> waiting = events_.take();
    if (!waiting.empty())
        accept_client(*this, POLLIN); // whoever has connected by now hears of them
    for (const event& happened : waiting) {
        for (client& each : clients_) {
            if (each.wants_routine_events || !happened.routine)
                append_line(each.output, happened.line);
        }
    }
}

} // namespace gw::boardsim
