#include "tests/support/spawn.h"

#include "platform/root.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

namespace gw::test {
namespace {

std::vector<char*> c_strings(const std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (const std::string& text : texts)
        pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

pid_t spawn(const std::vector<std::string>& command, const std::string& log_path,
            const std::vector<std::string>& environment)
{
    const std::string host_log = platform::host_path(log_path);
    const std::vector<char*> arguments = c_strings(command);

    const pid_t pid = ::fork();
    if (pid < 0)
        std::abort();
    ::setpgid(pid, pid);
    if (pid > 0)
        return pid;

    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::signal(SIGPIPE, SIG_DFL);
    const int log = ::open(host_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ::dup2(::open("/dev/null", O_RDONLY | O_CLOEXEC), STDIN_FILENO);
    ::dup2(log, STDOUT_FILENO);
    ::dup2(log, STDERR_FILENO);
    ::closefrom(STDERR_FILENO + 1);
    for (const std::string& entry : environment)
        ::putenv(const_cast<char*>(entry.c_str()));
    ::execvp(arguments[0], arguments.data());
    ::perror(arguments[0]);
    ::_exit(127);
}

} // namespace gw::test
