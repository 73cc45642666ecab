// The real portwarden on the simulated board, without vox and sigagent.
#include "platform/syscfg.h"
#include "tests/support/scratch_root.h"
#include "tests/system/support/board.h"

#include <gmock/gmock.h>

namespace gw::test {
namespace {

// The module is set up at the pace of the AT command queue, which no test can hurry.
constexpr auto module_patience = 90s;
// An exit status keeps only the low eight bits, so a process that exits with -1 is seen to end
// with 255.
constexpr int exit_failure = 255;

// The file holds just the A-law codes, one byte for each sample, with no header before them.
void write_prompt(std::string_view path, sound_view samples)
{
    write_file(path, text_of(g711_encode(law::alaw, samples)));
}

// The wiring is configured and the board exists before any process starts. Tests call start()
// themselves, so they can add settings and files first. The process is declared after the board
// and is therefore destroyed before it.
class portwarden_process : public testing::Test {
protected:
    portwarden_process()
    {
        configure({standard_wiring()});
        board.emplace();
    }

    // Calling it again replaces the former process object, so output() then belongs to the new
    // run.
    void start() { portwarden.emplace(std::vector{program("portwarden")}); }

    // Until the last of the settings that follow the login.
    void bring_up_module()
    {
        start();
        // A failed ASSERT leaves only this helper, which is why the tests wrap the call in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(board->wait_for_event("gsm at AT+CLIP=1", module_patience));
        EXPECT_EQ(getsyscfg("GSM_STATUS"), "LOGIN");
    }

    void key_radio_2()
    {
        start();
        // The button is pressed only after this line of output, so that the press does not come
        // before the start has got that far.
        ASSERT_TRUE(portwarden->wait_for_output("ptt3 state=0"));
        board->command("radio1 press");
        ASSERT_TRUE(board->wait_for_tx("radio2", true));
    }

    std::optional<sim_board> board;
    std::optional<process> portwarden;
};

TEST_F(portwarden_process, logs_in_and_obeys_commands_by_sms)
{
    configure({"ADMIN_PASSWORD=Sesame", "@version=1.2", "@eth0_ip=10.0.0.2", "@eth1_ip=10.0.1.1"});
    // FRESH is only in the defaults, so its appearance among the settings shows that a reset took
    // place.
    write_file("/etc/syscfg.default", "FRESH=1\n");
    ASSERT_NO_FATAL_FAILURE(bring_up_module());

    board->command("gsm sms +15551234567 RESET Barley");
    ASSERT_TRUE(portwarden->wait_for_output("SMS=[RESET x]"));
    board->command("gsm sms +15551234567 INFO");
    EXPECT_EQ(board->wait_for_sms(module_patience),
              (boardsim::submitted_sms{"+15551234567", "1.2LAN=10.0.0.2\nPC=10.0.1.1\n"}));
    // The reply to INFO came after the RESET with the wrong password had been logged, so a reset
    // by it would show here.
    EXPECT_EQ(getsyscfg("FRESH"), std::nullopt);

    // A command after the reply shows that the module's "OK" has ended the send.
    board->take_events("gsm at ");
    ASSERT_TRUE(board->wait_for_prefix("gsm at AT+C"));
    board->command("gsm sms +15551234567 RESET Sesame");
    EXPECT_TRUE(eventually([] { return getsyscfg("FRESH") == "1"; }));
    EXPECT_THAT(portwarden->output(), testing::Not(testing::ContainsRegex("Sesame|Barley")));
}

TEST_F(portwarden_process, a_caller_hears_the_prompts)
{
    const sound question = speech("Please enter your password, followed by the pound key.");
    write_prompt("/usr/au/passwd.en_US", question);
    write_prompt("/usr/au/wrong_pw.au", tone(1000, 1500ms));
    configure({"GSM_IN_AUTH=1234", "LANG=en_US"});
    ASSERT_NO_FATAL_FAILURE(bring_up_module());

    // Recording starts before the call, so that the beginning of the prompt is not missed.
    board->record("gsm");
    board->command("gsm ring 5550123");
    ASSERT_TRUE(board->wait_for_event("gsm at ATA", module_patience));
    EXPECT_TRUE(board->wait_for_speech("gsm", question));
    // The pound key alone enters an empty password, which does not match 1234. The 1000 Hz tone
    // stands for the wrong-password prompt.
    board->say("gsm", dtmf_tones("#")); // in the audio only, for the software detector
    EXPECT_TRUE(board->wait_for_tone("gsm", 1000));
    EXPECT_TRUE(board->wait_for_event("gsm at ATH"));
}

TEST_F(portwarden_process, a_restart_releases_the_radios_that_a_kill_left_keyed)
{
    key_radio_2();
    portwarden->stop(SIGKILL);
    // SIGKILL leaves no chance to clean up, so radio 2 stays keyed. Releasing radio 1 now keeps
    // its button from keying radio 2 again after the restart.
    board->command("radio1 release");
    ASSERT_TRUE(board->transmitting("radio2"));

    start();
    EXPECT_TRUE(board->wait_for_tx("radio2", false));
    EXPECT_TRUE(board->wait_for_tx("radio3", false));
}

TEST_F(portwarden_process, being_told_to_stop_releases_the_radios)
{
    for (const int signal : {SIGTERM, SIGQUIT}) {
        key_radio_2();
        portwarden->stop(signal);
        EXPECT_EQ(portwarden->wait(), 0);
        // No waiting is needed: the process has ended, so the release must have come before its
        // exit.
        EXPECT_FALSE(board->transmitting("radio2")) << signal;
        board->command("radio1 release");
    }
}

TEST_F(portwarden_process, ends_with_a_failure_when_the_board_is_lost)
{
    key_radio_2();
    // The board vanishes under the running process first; the second start then finds none at all.
    board.reset();
    EXPECT_EQ(portwarden->wait(), exit_failure);

    start();
    EXPECT_EQ(portwarden->wait(), exit_failure);
    EXPECT_THAT(portwarden->output(), testing::HasSubstr("gpio init failed!"));
}

} // namespace
} // namespace gw::test
