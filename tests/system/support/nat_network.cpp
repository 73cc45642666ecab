/*
 * Builds a NAT out of network namespaces joined by veth pairs, with nftables translating in the
 * middle one, and starts servers on its outer side. A thread enters a namespace through a visit
 * guard, and whatever it creates meanwhile belongs there. Every switch is checked and aborts on
 * failure, because later commands would otherwise change a different network. The current
 * namespace plays the inside host, so it must already be private.
 */
#include "tests/system/support/nat_network.h"

#include "common/text.h"
#include "tests/support/network.h"
#include "tests/support/scratch_root.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdio>

namespace gw::test {
namespace {

// Going on after a failure here could reconfigure the wrong network.
void require(bool holds)
{
    if (holds)
        return;
    std::perror("network namespace");
    std::abort();
}

unique_fd current_namespace()
{
    // A network namespace belongs to a thread, not to the whole process, hence thread-self. The
    // check for a private network runs on each call, so each visit repeats it before it switches.
    unique_fd handle{::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)};
    require(handle && has_private_network());
    return handle;
}

void run_script(const std::string& script)
{
    // With -e the shell stops at the first failing command, and run() turns its status into a test
    // failure. The added folders are where ip and nft are often installed.
    run({"sh", "-ec", "PATH=$PATH:/usr/sbin:/sbin\n" + script});
}

} // namespace

network_namespace::network_namespace()
{
    // unshare() moves this thread into the new namespace at once, so the old one is opened first
    // to have a way back. The handle kept afterwards keeps the new namespace alive without any
    // process in it.
    const unique_fd home = current_namespace();
    require(::unshare(CLONE_NEWNET) == 0);
    handle_ = current_namespace();
    require(::setns(home.get(), CLONE_NEWNET) == 0);
    run("ip link set lo up");
}

std::string network_namespace::path() const
{
    // The path names this process's open descriptor, so it works for other programs as long as
    // this object lives.
    return format("/proc/%d/fd/%d", ::getpid(), handle_.get());
}

void network_namespace::run(const std::string& script) const
{
    within([&] { run_script(script); });
}

// home is opened before the switch, while it still refers to the namespace to return to.
network_namespace::visit::visit(int target) : home{current_namespace()}
{
    require(::setns(target, CLONE_NEWNET) == 0);
}

// Runs when within() is left by a return or by an exception, so the thread does not stay in the
// wrong namespace.
network_namespace::visit::~visit()
{
    require(::setns(home.get(), CLONE_NEWNET) == 0);
}

nat_network::nat_network()
{
    // This creates both ends of the first cable: eth0 here, and lan inside the gateway namespace.
    // The default route makes the gateway the way to the outside addresses.
    run_script("ip link add eth0 type veth peer name lan netns " + gateway.path() + R"(
        ip address add 192.168.77.2/24 dev eth0
        ip link set eth0 up
        ip route add default via 192.168.77.1)");
    // Packets for the gateway itself are dropped, or they would take mappings that the inside
    // needs.
    gateway.run("ip link add wan type veth peer name eth0 netns " + outside.path() + R"(
        ip address add 192.168.77.1/24 dev lan
        ip address add 198.51.100.1/24 dev wan
        ip link set lan up
        ip link set wan up
        echo 1 >/proc/sys/net/ipv4/ip_forward
        nft 'table ip nat {
            chain in { type nat hook prerouting priority -100; }
            chain own { type filter hook input priority 0; iifname wan drop; }
            chain out {
                type nat hook postrouting priority 100
                oifname wan meta l4proto udp masquerade to :2000-4999
                oifname wan masquerade
            }
        }')");
    outside.run(R"(
        ip address add 198.51.100.2/24 dev eth0
        ip address add 198.51.100.3/24 dev eth0
        ip link set eth0 up)");
}

void nat_network::forward_ports(uint16_t first, uint16_t last) const
{
    // The first rule leads the ports in. The second is inserted, not added, because the chain
    // takes the first rule that matches: it has to stand before the one that maps UDP to
    // 2000-4999, or the ports would change on the way out.
    gateway.run(format("nft add rule nat in iifname wan udp dport %d-%d dnat to 192.168.77.2\n"
                       "nft insert rule nat out oifname wan udp sport %d-%d masquerade",
                       first, last, first, last));
}

void start_listening_server(std::optional<process>& server, const std::vector<std::string>& command,
                            const std::string& listening)
{
    server.emplace(command);
    // ss lists the sockets of the namespace it runs in, so this wait has to run in the same
    // namespace as the server.
    EXPECT_TRUE(eventually([&] { return contains(run({"ss", "-Hlntu"}), listening); }));
}

void start_stun_server_at(std::optional<process>& server, const std::string& address)
{
    start_listening_server(server,
                           {"turnserver", "-n", "--stun-only", "--no-cli", "--no-tls", "--no-dtls",
                            "--no-tcp", "--listening-ip=" + address, "--log-file=stdout",
                            "--relay-threads=1",
                            "--pidfile=" + write_file("/tmp/turnserver.pid", ""),
                            "--userdb=" + write_file("/tmp/turnserver.db", "")},
                           address + ":3478");
}

void nat_network::start_server(std::optional<process>& server,
                               const std::vector<std::string>& command,
                               const std::string& listening) const
{
    // The server keeps the namespace it was started in, so the visit can end as soon as it
    // listens.
    outside.within([&] { start_listening_server(server, command, listening); });
}

void nat_network::start_stun_server(std::optional<process>& server) const
{
    outside.within([&] { start_stun_server_at(server, "198.51.100.2"); });
}

void nat_network::start_dante(std::optional<process>& server) const
{
    const std::string configuration = write_file("/etc/danted.conf", R"(
        logoutput: stderr
        internal: 198.51.100.2 port = 1080
        external: 198.51.100.2
        clientmethod: none
        socksmethod: username
        client pass { from: 0/0 to: 0/0 }
        socks pass { from: 0/0 to: 0/0 }
    )");
    // Dante takes datagrams only from the port that the request named.
    forward_ports(2000, 65535);
    // It checks logins against the system's accounts, so it gets a mount namespace with its own.
    const std::string script = R"(mount --bind "$1" /etc/passwd; mount --bind "$2" /etc/shadow
                                  exec /usr/sbin/danted -f "$3" -p "$4")";
    // The second "sh" is the script's $0, so the four files after it are $1 to $4: accounts,
    // passwords, configuration and pid file. Private propagation keeps the bind mounts from
    // reaching the host's own files. The exec puts danted in the shell's place, so the child's pid
    // and status are danted's.
    start_server(server,
                 {"unshare", "--mount", "--propagation=private", "sh", "-ec", script, "sh",
                  write_file("/etc/passwd", "root:x:0:0::/:/bin/sh\nuser:x:1:1::/:/bin/sh\n"),
                  write_file("/etc/shadow", "user:$1$salt$ez2vlPGdaLYkJam5pWs/Y1:::::::\n"),
                  configuration, write_file("/tmp/danted.pid", "")},
                 "198.51.100.2:1080");
}

} // namespace gw::test
