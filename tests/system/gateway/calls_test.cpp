// The roads that users take, with the three real programs and real peers.
#include "common/text.h"
#include "tests/system/support/capture.h"
#include "tests/system/support/kamailio.h"
#include "tests/system/support/talk.h"

namespace gw::test {
namespace {

// The auto dialler calls at its own pace, so tests that wait for it allow 30 s more.
constexpr auto dialler_patience = 30s + patience;

// A fixture member is made before the test body and destroyed after its locals, so the capture
// outlasts the programs that each test starts.
struct whole_gateway : testing::Test {
    checked_capture capture;
};

TEST_F(whole_gateway, a_phone_calls_through_the_registrar_and_the_floor_changes_hands)
{
    const kamailio server{{.passwords = {{"200", "site-secret"}, {"100", "phone-secret"}}}};
    gateway site{{.store = {registered_at(server.address(), "site-secret")}}};
    baresip phone{
        {.server = server.address(), .password = "phone-secret", .voice = phone_speech()}};
    ASSERT_TRUE(call_up(phone, "sip:200@" + server.address()));

    // Without the floor the phone keys nothing, and it never hears itself.
    EXPECT_EQ(site.board.take_events("radio1 tx"), std::vector<std::string>{});
    talk_both_ways(phone, site);
    phone_talks(phone, site);
    EXPECT_LT(speech_share(phone.recording(), phone_speech()), 0.2);
}

TEST_F(whole_gateway, the_auto_dialler_calls_a_phone_through_a_challenge)
{
    const kamailio server{{.passwords = {{"200", "site-secret"}, {"100", "phone-secret"}},
                           .challenges_invites = true}};
    // The phone comes before the gateway, which starts to dial by itself and must find number 100
    // there.
    baresip phone{
        {.server = server.address(), .password = "phone-secret", .voice = phone_speech()}};
    gateway site{
        {.store = {registered_at(server.address(), "site-secret"), "CONTACT0_AD_NUM=100"}}};
    ASSERT_TRUE(phone.wait_for_event("CALL_ESTABLISHED", dialler_patience));
    // Had the call gone through unchallenged, the rest would pass without testing the challenge.
    EXPECT_TRUE(contains(site.sigagent->output(), "SIP/2.0 407 "));
    talk_both_ways(phone, site);
}

TEST_F(whole_gateway, a_radio_is_heard_on_the_radios_of_another_gateway)
{
    // The valley is the hill's registrar as well as the one called, so it must start first for its
    // port to be known.
    gateway valley{{.store = {"SIP_CONTACT0_DIAL_DIGITS=300"}}};
    gateway hill{
        {.store = {format("SIP_REGISTRAR=127.0.0.1:%d", valley.sip_port), "CONTACT0_AD_NUM=300"}}};
    // The caller sends ACK once its INVITE has been answered, so seeing it at the valley means
    // that the call is set up.
    ASSERT_TRUE(valley.sigagent->wait_for_output("ACK sip:", dialler_patience));
    radio_talks_to(hill, valley);
    radio_talks_to(valley, hill);
}

TEST_F(whole_gateway, gsm_calls_in_with_the_password_and_a_radio_dials_out)
{
    gateway site{{.store = {"GSM_IN_AUTH=1234", "GSM_OUT_AUTH=77"}}};
    sim_board& board = site.board;
    ASSERT_TRUE(site.wait_for_gsm());
    baresip phone{{.voice = phone_speech()}};
    ASSERT_TRUE(call_up(phone, site.uri()));

    board.command("gsm ring 5550123");
    ASSERT_TRUE(board.wait_for_event("gsm at ATA"));
    board.command("gsm keys 1234#");
    ASSERT_TRUE(board.wait_for_event("gsm tone 4"));

    gsm_talks(site, [&] { return phone.wait_for_speech(gsm_speech()); });

    // One recording serves both checks below, for the radio's speech and then for the phone's.
    board.record("gsm");
    radio_talks(site, [&] { return board.wait_for_speech("gsm", radio_speech()); });
    phone_talks(phone, site);
    EXPECT_TRUE(board.wait_for_speech("gsm", phone_speech()));
    board.command("gsm hangup");
    // The caller has gone, but the gateway must hang up its own end too before the module is used
    // to dial out.
    ASSERT_TRUE(board.wait_for_event("gsm at ATH"));

    board.command("radio1 press");
    // Radio 2 transmitting shows that the gateway has noticed the press, so the keys that follow
    // are not sent too early.
    ASSERT_TRUE(board.wait_for_tx("radio2", true));
    // Two entries, each ended by #: the GSM_OUT_AUTH password 77, then the number to dial.
    board.command("radio1 keys 77#5550199#");
    ASSERT_TRUE(board.wait_for_event("gsm at ATD5550199;"));
    board.command("gsm answer");
    // The first call already carried radio_speech(), so this check needs a recording of the second
    // call.
    board.record("gsm");
    board.say("radio1", radio_speech());
    EXPECT_TRUE(board.wait_for_speech("gsm", radio_speech()));
    board.command("radio1 keys **");
    EXPECT_TRUE(board.wait_for_event("gsm at ATH"));
    board.command("radio1 release");
    EXPECT_TRUE(
        eventually([&] { return !board.transmitting("radio1") && !board.transmitting("radio2"); }));
}

TEST_F(whole_gateway, three_calls_in_three_groups_do_not_hear_each_other)
{
    // Radio N and line N are alone in talk group N - 1, under the number 20N.
    std::vector<std::string> store{"SIP_GROUP_NUM=3"};
    for (int n = 1; n <= 3; ++n) {
        store.push_back(format("PTT%d_GROUP=%d\nSFCLI%d_GROUP=%d", n, n - 1, n, n - 1));
        store.push_back(format("SIP_LINE%d_GROUP=%d", n - 1, n - 1));
        const std::string account = format("SIP_CONTACT%d_", n - 1);
        store.insert(store.end(), {account + format("GROUP=%d", n - 1), account + "EXPIRED=0",
                                   account + format("DIAL_DIGITS=20%d", n)});
    }
    gateway site{{.store = store}};
    const auto radio = [](size_t i) { return format("radio%zu", i + 1); };
    const auto phone_pitch = [](size_t i) { return 500.0 + 200.0 * static_cast<double>(i); };
    // Phones sound at 500, 700 and 900 Hz, radios at 1500, 1700 and 1900, so a tone heard in the
    // wrong place names its source.
    const auto radio_pitch = [&](size_t i) { return phone_pitch(i) + 1000; };

    std::optional<baresip> phones[3];
    for (size_t i = 0; i < 3; ++i) {
        phones[i].emplace(baresip::options{.voice = tone(phone_pitch(i), 5s)});
        ASSERT_TRUE(call_up(*phones[i], site.uri(format("20%zu", i + 1))));
        // Recording starts before anyone talks, so the checks at the end cover the whole exchange.
        site.board.record(radio(i));
    }
    for (size_t i = 0; i < 3; ++i) {
        // The phones before this one still hold their floors, so a radio already transmitting here
        // would be keyed from another group.
        EXPECT_FALSE(site.board.transmitting(radio(i)));
        phones[i]->send_info("PTT=ACTIVE");
        EXPECT_TRUE(site.board.wait_for_tone(radio(i), phone_pitch(i), 1s));
    }
    for (size_t i = 0; i < 3; ++i) {
        phones[i]->send_info("PTT=INACTIVE");
        // The radio is pressed only after the phone's turn has ended, so the two do not compete
        // for the floor.
        ASSERT_TRUE(site.board.wait_for_tx(radio(i), false));
        site.board.command(radio(i) + " press");
        // Long enough for the three radios to talk at the same time while the phones are checked.
        site.board.say(radio(i), tone(radio_pitch(i), 20s));
    }
    for (size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(
            eventually([&] { return has_tone(phones[i]->recording(), radio_pitch(i), 1s); }));

    // Each recording has already been shown to hold its own tone, so 0 ms of the others cannot
    // come from a dead path.
    for (size_t i = 0; i < 3; ++i) {
        for (const size_t other : {(i + 1) % 3, (i + 2) % 3}) {
            EXPECT_EQ(tone_time(site.board.recording(radio(i)), phone_pitch(other)), 0ms);
            EXPECT_EQ(tone_time(phones[i]->recording(), radio_pitch(other)), 0ms);
        }
    }
}

TEST_F(whole_gateway, the_radios_release_when_the_talker_hangs_up)
{
    gateway site{{.store = {"PTT_INFO_MODE=1"}}};
    baresip phone{{.voice = phone_speech()}};
    ASSERT_TRUE(call_up(phone, site.uri()));
    site.board.record("radio2");
    phone.send_info("Signal=1\r\nDuration=160"); // as a softphone takes the floor
    ASSERT_TRUE(site.board.wait_for_speech("radio2", phone_speech()));
    ASSERT_TRUE(site.board.transmitting("radio2"));

    // The phone never gives the floor back, so the end of the call alone must release the radios.
    phone.command("hangup");
    for (const char* radio : {"radio1", "radio2", "radio3"})
        EXPECT_TRUE(site.board.wait_for_tx(radio, false, 10s)); // long before the 30 s limit
}

} // namespace
} // namespace gw::test
