/*
 * Runs Kamailio on a configuration assembled from fixed modules and routes plus what the options
 * ask for, and counts what it did by reading its log. The routes print bracketed marks such as
 * "[relayed INVITE]", and the public counters search the child's output for them. The marks in the
 * script and the strings passed to logged() therefore have to change together.
 */
#include "tests/system/support/kamailio.h"

#include "common/text.h"
#include "tests/support/scratch_root.h"

#include <filesystem>

namespace gw::test {
namespace {

constexpr char modules[] = R"(
log_stderror=yes
debug=1
children=1
disable_tcp=yes
disable_sctp=yes
auto_aliases=no
dns=no
rev_dns=no
loadmodule "tm.so"
loadmodule "sl.so"
loadmodule "rr.so"
loadmodule "pv.so"
loadmodule "maxfwd.so"
loadmodule "usrloc.so"
loadmodule "registrar.so"
loadmodule "textops.so"
loadmodule "siputils.so"
loadmodule "xlog.so"
loadmodule "auth.so"
modparam("registrar", "min_expires", 1)
)";

// A request passes the hop check, then CANCEL, requests inside a dialog, OPTIONS and REGISTER each
// leave early, and what remains is a new request to route. AUTH clears the password, lets PASSWORD
// fill it in for a known user, and challenges when it is still empty or the digest does not match.
// RELAY calls EDGE just for an INVITE without a To tag, so later requests of a call keep their
// normal sending address. PASSWORD and EDGE are not defined here: prepare() appends them.
constexpr char routes[] = R"cfg(
request_route {
    if (!mf_process_maxfwd_header("10")) {
        sl_send_reply("483", "Too Many Hops");
        exit;
    }
    if (is_method("CANCEL")) {
        if (t_check_trans())
            route(RELAY);
        exit;
    }
    if (has_totag()) {
        if (loose_route() || (is_method("ACK") && t_check_trans()))
            route(RELAY);
        if (!is_method("ACK"))
            sl_send_reply("404", "Not Here");
        exit;
    }
    if (is_method("OPTIONS") && $rU == $null) {
        sl_send_reply("200", "OK");
        exit;
    }
    if (is_method("REGISTER")) {
        route(AUTH);
        if (!save("location"))
            exit;
        if (search("^(Contact:.*;expires=|Expires: *)0[[:space:];]"))
            xlog("L_NOTICE", "[unregistered $fU]\n");
        else
            xlog("L_NOTICE", "[registered $fU]\n");
        exit;
    }
#!ifdef CHALLENGES_INVITES
    if (is_method("INVITE")) {
        route(AUTH);
        consume_credentials();
    }
#!endif
    remove_hf("Route");
    record_route();
    if (!lookup("location") && uri == myself) {
        sl_send_reply("404", "Not Found");
        exit;
    }
    route(RELAY);
}

route[RELAY] {
    xlog("L_NOTICE", "[relayed $rm]\n");
    if (is_method("INVITE") && !has_totag())
        route(EDGE);
    if (!t_relay())
        sl_reply_error();
    exit;
}

route[AUTH] {
    $var(password) = "";
    route(PASSWORD);
    if ($var(password) == "" || !pv_auth_check("test.realm", "$var(password)", "0", "0")) {
        xlog("L_NOTICE", "[challenged $rm]\n");
        auth_challenge("test.realm", "1");
        exit;
    }
}
)cfg";

} // namespace

// prepare() reads options_, so options_ must stay declared before child_.
kamailio::kamailio(options chosen) : options_{std::move(chosen)}, child_{prepare()}
{
    udp_peer prober;
    // The request URI has no user part, so the OPTIONS branch of the routes answers it with 200
    // without credentials.
    const std::string probe =
        format("OPTIONS sip:%s SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK1;rport\r\n"
               "From: <sip:probe@test>;tag=1\r\nTo: <sip:test>\r\nCall-ID: probe\r\n"
               "CSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
               address().c_str(), prober.port());
    // The probe is sent again on each try, since a datagram that arrives before Kamailio listens
    // is lost.
    EXPECT_TRUE(eventually([&] {
        prober.send(make_address(parse_ipv4(options_.address).value(), options_.port), probe);
        return prober.receive(20ms).has_value();
    })) << "Kamailio does not start";
}

std::vector<std::string> kamailio::prepare() const
{
    // The define has to precede the routes, whose #!ifdef tests it.
    std::string config = options_.challenges_invites ? "#!define CHALLENGES_INVITES\n" : "";
    config += "listen=udp:" + address() + "\n";
    if (!options_.calls_from.empty())
        config += format("listen=udp:%s:%d\n", options_.calls_from.c_str(), options_.port);
    config += modules;
    config += format("modparam(\"registrar\", \"max_expires\", %d)\n",
                     static_cast<int>(options_.longest_expiry.count()));
    config += routes;
    config += "route[PASSWORD] {\n";
    // User "200" with password "abc" becomes: if ($au == "200") $var(password) = "abc"; and an
    // unknown user matches no line, so the password stays empty and AUTH challenges again.
    for (const auto& [user, password] : options_.passwords)
        config += format("    if ($au == \"%s\") $var(password) = \"%s\";\n", user.c_str(),
                         password.c_str());
    config += "    return;\n}\n";
    // RELAY calls this route in every configuration, so it is written even when it does nothing
    // but return. Setting $fs picks the socket that the call is sent from, which must be one of
    // the listen addresses above.
    config += "route[EDGE] {\n";
    if (!options_.calls_from.empty())
        config += format("    $fs = \"udp:%s:%d\";\n", options_.calls_from.c_str(), options_.port);
    config += "    return;\n}\n";

    // The folder carries address and port, so servers that run side by side do not share files.
    const std::filesystem::path path =
        write_file(format("/tmp/kamailio-%s/kamailio.cfg", address().c_str()), config);
    const std::string folder = path.parent_path();
    // -DD keeps Kamailio in the foreground, as the child that process watches, and -E sends its
    // log to standard error, where logged() finds it.
    return {"/usr/sbin/kamailio", "-DD", "-E", "-m", "16", "-f", path, "-Y", folder, "-w", folder};
}

std::string kamailio::address() const
{
    return format("%s:%d", options_.address.c_str(), options_.port);
}

size_t kamailio::logged(const std::string& event) const
{
    const std::string log = child_.output();
    // The brackets make the match exact: "[registered 200]" is found neither in "[unregistered
    // 200]" nor in "[registered 2001]".
    const std::string mark = '[' + event + ']';
    size_t count = 0;
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1))
        ++count;
    return count;
}

size_t kamailio::registrations(const std::string& user) const
{
    return logged("registered " + user);
}

size_t kamailio::unregistrations(const std::string& user) const
{
    return logged("unregistered " + user);
}

testing::AssertionResult kamailio::wait_for_registration(const std::string& user,
                                                         size_t count) const
{
    if (eventually([&] { return registrations(user) >= count; }))
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << user << " registered " << registrations(user) << " times, not " << count;
}

size_t kamailio::challenges(const std::string& method) const
{
    return logged("challenged " + method);
}

size_t kamailio::relayed(const std::string& method) const
{
    return logged("relayed " + method);
}

} // namespace gw::test
