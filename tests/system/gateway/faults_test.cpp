// What goes wrong at a radio site. After each, the next call must connect with audio.
#include "common/text.h"
#include "platform/root.h"
#include "tests/system/support/kamailio.h"
#include "tests/system/support/talk.h"

namespace gw::test {
namespace {

// The module gets 60 s of silence, and then 10 s to come up again.
constexpr auto power_cycle_patience = 70s + patience;

// How often the process has gone to sleep. One that spins never does.
int sleeps(const process& child)
{
    constexpr std::string_view field = "\nvoluntary_ctxt_switches:";
    const std::string status = platform::read_file(format("/proc/%d/status", child.pid())).value();
    return leading_int(status.substr(status.find(field) + field.size()));
}

// The processor time that the process has taken, user and system together. One that sleeps
// between short turns can still spin.
std::chrono::duration<double> processor_time(const process& child)
{
    const std::string stat = platform::read_file(format("/proc/%d/stat", child.pid())).value();
    // The name may hold blanks; field 3, the state, comes after it, and the times are 14 and 15.
    const auto fields = split(std::string_view{stat}.substr(stat.rfind(')') + 2), ' ');
    const double ticks = leading_int(fields.at(11)) + leading_int(fields.at(12));
    return std::chrono::duration<double>{ticks / static_cast<double>(::sysconf(_SC_CLK_TCK))};
}

// Counts the datagrams that go to one port, from now on. A private network has no other.
class datagram_count {
public:
    explicit datagram_count(uint16_t port)
    {
        run({"nft", format("table ip counted { chain out { type filter hook output priority 0;"
                           " udp dport %d counter; }; }",
                           port)});
    }
    ~datagram_count() { run({"nft", "delete table ip counted"}); }

    int packets() const
    {
        const std::string rules = run({"nft", "list table ip counted"});
        constexpr std::string_view label = "packets ";
        return leading_int(rules.substr(rules.find(label) + label.size()));
    }

    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

// The port that the phone offered when it called.
uint16_t audio_port(baresip& phone)
{
    constexpr std::string_view label = "m=audio ";
    const std::string trace = phone.child().output();
    const size_t at = trace.find(label, trace.rfind("INVITE sip:"));
    return at == std::string::npos
               ? 0
               : static_cast<uint16_t>(leading_int(trace.substr(at + label.size())));
}

// The phone, speaking otherwise, of the call that was cut: what it still sends must not be heard.
sound earlier_speech()
{
    return speech("Fire crew returning to base now.");
}

void expect_next_call_to_work(gateway& site, baresip::options chosen = {})
{
    chosen.voice = phone_speech();
    const std::string uri = chosen.server.empty() ? site.uri() : "sip:200@" + chosen.server;
    baresip phone{std::move(chosen)};
    ASSERT_TRUE(call_up(phone, uri));
    phone_talks(phone, site);
    EXPECT_LT(speech_share(site.board.recording("radio1"), earlier_speech()), 0.2);

    // A talker that reaches the phone by two ways at once doubles the packets, whatever its
    // jitter buffer then makes of them. One packet goes every 20 ms.
    std::optional<datagram_count> sent;
    if (has_private_network()) {
        const uint16_t port = audio_port(phone);
        ASSERT_NE(port, 0) << "the phone offers no audio";
        sent.emplace(port);
    }
    radio_talks(site, [&] { return phone.wait_for_speech(radio_speech()); });
    if (sent) {
        const std::chrono::duration<double> talked = std::chrono::steady_clock::now() - sent->start;
        EXPECT_LE(sent->packets(), talked / 20ms * 1.2 + 10);
    }
    phone.command("hangup");
    EXPECT_TRUE(phone.wait_for_event("CALL_CLOSED"));
}

// The gateway has one line, so a line that is left in its old call fails the next.
struct killed_in_a_call : testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(call_up(phone, site.uri()));
        site.board.record("radio1");
        phone.send_info("PTT=ACTIVE");
        ASSERT_TRUE(site.board.wait_for_speech("radio1", earlier_speech()));
        ASSERT_TRUE(site.board.transmitting("radio1"));
    }

    void expect_radios_released()
    {
        for (const char* radio : {"radio1", "radio2", "radio3"})
            EXPECT_TRUE(site.board.wait_for_tx(radio, false, 10s));
    }

    gateway site{{.lines = 1}};
    baresip phone{{.voice = earlier_speech()}};
};

TEST_F(killed_in_a_call, vox)
{
    site.vox->stop();
    ASSERT_TRUE(site.sigagent->wait_for_output("restart vox...."));
    // Long enough for the share of processor time to mean something at the kernel's tick.
    const auto start = std::chrono::steady_clock::now();
    const auto used = processor_time(*site.portwarden);
    const int slept = sleeps(*site.portwarden);
    EXPECT_TRUE(eventually([&] {
        return sleeps(*site.portwarden) > slept + 100 &&
               std::chrono::steady_clock::now() - start > 3s;
    }));
    const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
    EXPECT_LT((processor_time(*site.portwarden) - used).count(), waited.count() * 0.1);
    EXPECT_TRUE(site.sigagent->running());

    site.start_vox();
    site.start_portwarden();
    ASSERT_TRUE(site.wait_for_links(2));
    expect_radios_released();
    expect_next_call_to_work(site);
}

TEST_F(killed_in_a_call, portwarden)
{
    site.start_portwarden();
    expect_radios_released();
    EXPECT_TRUE(phone.wait_for_event("CALL_CLOSED"));
    expect_next_call_to_work(site);
}

TEST_F(killed_in_a_call, sigagent)
{
    site.start_sigagent();
    expect_radios_released();
    expect_next_call_to_work(site);
}

TEST(faults, the_registrar_goes_away_and_comes_back_empty)
{
    const kamailio::options chosen{.passwords = {{"200", "site"}, {"100", "phone"}}};
    std::optional<kamailio> server{chosen};
    gateway site{{.store = {registered_at(server->address(), "site"), "SIP_CONTACT0_EXPIRED=6",
                            "NON_INVITE_TS_EXP=2"},
                  .sigagent = {"--rereg-inval", "1"}}};
    server.reset();
    ASSERT_TRUE(site.wait_for_setting("STATUS_LINE0", "LOGOUT"));

    server.emplace(chosen);
    ASSERT_TRUE(site.wait_for_setting("STATUS_LINE0", "LOGIN"));
    expect_next_call_to_work(site, {.server = server->address(), .password = "phone"});
}

TEST(faults, the_gsm_module_falls_silent_and_comes_back)
{
    gateway site{{}};
    sim_board& board = site.board;
    ASSERT_TRUE(site.wait_for_gsm());
    board.take_events("pin 15 ");
    board.command("gsm mute");
    ASSERT_TRUE(board.wait_for_event("pin 15 0", power_cycle_patience));
    board.command("gsm unmute");
    ASSERT_TRUE(site.wait_for_gsm());

    board.command("gsm ring 5550123");
    ASSERT_TRUE(board.wait_for_event("gsm at ATA"));
    board.record("gsm");
    radio_talks(site, [&] { return board.wait_for_speech("gsm", radio_speech()); });
    gsm_talks(site, [] { return testing::AssertionSuccess(); });
}

TEST(faults, every_fifth_sip_datagram_is_lost)
{
    REQUIRE_PRIVATE_NETWORK();
    gateway site{{}};
    run({"nft", format("table ip loss { chain in { type filter hook input priority 0;"
                       " udp dport %d numgen inc mod 5 == 0 counter drop;"
                       " udp sport %d numgen inc mod 5 == 2 counter drop; }; }",
                       site.sip_port, site.sip_port)});
    // Each call meets the pattern at other messages.
    for (int call = 0; call < 3; ++call)
        expect_next_call_to_work(site);
    EXPECT_FALSE(contains(run({"nft", "list", "ruleset"}), "packets 0 "));
}

} // namespace
} // namespace gw::test
