#include "platform/syscfg.h"
#include "tests/portwarden/fixture.h"

namespace gw::test {
namespace {

using sip_line = portwarden_test;

TEST_F(sip_line, answers_a_call_and_hangs_up_after_the_far_end)
{
    start_settled();
    for (const char* text : {"T_OB_DTMF 0", "ci(100,)", "rg1", "ss", "CONNECTED", "LED:OFF"})
        line_says(1, text);
    EXPECT_THAT(take_line(1), ElementsAre("hd\n"));
    EXPECT_THAT(take_unit(line_unit(1)), IsEmpty());

    for (const char* text : {"bz", "display CALL END", "idle"})
        line_says(1, text);
    EXPECT_THAT(take_line(1), ElementsAre("hu\n"));
    EXPECT_THAT(take_unit(line_unit(1)), ElementsAre("opt=STOP"));
}

TEST_F(sip_line, a_restart_hangs_up_the_lines_that_outlived_the_last_run)
{
    start({"STATUS_LINE0=LOGIN", "STATUS_LINE1=LOGOUT", "CONTACT0_AD_NUM=100"});
    run();
    EXPECT_THAT(take_line(0), ElementsAre("hu\n"));
    EXPECT_THAT(take_line(1), IsEmpty());
    run(30s);
    EXPECT_THAT(take_line(0), ElementsAre("hd\n", "#1100\n")) << "it is still registered";
}

TEST_F(sip_line, a_call_that_begins_while_a_radio_talks_hears_it)
{
    start_settled();
    press(1);
    line_says(0, "rg1\nCONNECTED\n");
    EXPECT_THAT(take_line(0), ElementsAre("hd\n", "INFO PTT=ACTIVE\n"));
    EXPECT_THAT(take_unit(line_unit(0)), ElementsAre("opt=WRITE"));
    run(10s);
    EXPECT_THAT(take_line(0), IsEmpty()) << "a report is sent once";
    // The 30 s limit is for radio transmitters, and the far end of a line only listens.
    run(50s - 1ms);
    EXPECT_THAT(take_unit(line_unit(0)), IsEmpty()) << "it hears the radio beyond 30 s";
    EXPECT_THAT(take_line(0), IsEmpty()) << "and loses no strike for it";
    run(1ms);
    EXPECT_THAT(take_line(0), ElementsAre("INFO PTT=KEEPALIVE\n")) << "a whole period";
}

TEST_F(sip_line, the_write_limit_of_a_call_ends_with_it)
{
    start_settled();
    line_says(0, "rg1\nCONNECTED\n");
    press(1); // the radio takes the floor during the call, and the line's 30 s begin
    run(5s);
    line_says(0, "idle");
    run(5s);
    line_says(0, "rg1\nCONNECTED\n"); // the next call begins while the radio still talks
    take_line(0);
    EXPECT_THAT(take_unit(line_unit(0)), ElementsAre("opt=WRITE", "opt=STOP", "opt=WRITE"));
    run(50s - 1ms);
    EXPECT_THAT(take_unit(line_unit(0)), IsEmpty()) << "not paused by the last call's limit";
    EXPECT_THAT(take_line(0), IsEmpty()) << "and no strike for it";
}

TEST_F(sip_line, three_silent_periods_end_the_call)
{
    start_settled();
    const auto after = [&](std::chrono::milliseconds time) {
        run(time - 1ms);
        EXPECT_THAT(take_line(0), IsEmpty());
        run(1ms);
        return take_line(0);
    };
    const texts keepalive = {"INFO PTT=KEEPALIVE\n"};
    line_says(0, "rg1");
    forget();
    EXPECT_EQ(after(60s), keepalive);
    EXPECT_EQ(after(60s), keepalive);
    line_says(0, "PTT KEEPALIVE");
    EXPECT_EQ(after(60s), keepalive);
    line_says(0, "PTT nonsense");
    EXPECT_EQ(after(60s), keepalive);
    EXPECT_THAT(after(60s), ElementsAre("hu\n"));
    run(2min);
    EXPECT_THAT(take_line(0), IsEmpty());
}

TEST_F(sip_line, the_floor_may_be_reported_in_digits)
{
    start_settled({"PTT_INFO_MODE=1"});
    line_says(0, "rg1");
    press(1);
    release(1);
    run(60s);
    EXPECT_THAT(take_line(0), ElementsAre("hd\n", "1\n", "0\n", "2\n"));

    line_says(0, "DTMF 11");
    EXPECT_EQ(on_air(), "---");
    line_says(0, "DTMF 1");
    EXPECT_EQ(on_air(), "123");
    line_says(0, "DTMF 0");
    EXPECT_EQ(on_air(), "---");
    for (int minute = 0; minute < 4; ++minute) {
        run(60s);
        line_says(0, "DTMF 2");
    }
    EXPECT_THAT(take_line(0), Not(Contains("hu\n")));
}

TEST_F(sip_line, which_texts_take_the_floor)
{
    start_settled();
    line_says(0, "rg1");
    const std::pair<std::string, bool> cases[] = {
        {"  PTT ACTIVE\r\n", true},
        {"ss\n\nPTT ACTIVE", true},
        {std::string(255, '-') + "PTT ACTIVE", false},
        {std::string(255, '-') + "\nPTT ACTIVE", true},
        {"MSG 100 200 hello\nPTT ACTIVE", false},
        {"PTT active", false},
        {"PTT", false},
        {"DTMF 1", false},
        {"", false},
    };
    for (const auto& [text, takes] : cases) {
        line_says(0, text);
        EXPECT_EQ(transmitting(1), takes) << text;
        line_says(0, "PTT INACTIVE");
    }

    unit_says(line_unit(0), "VAD 1\n");
    EXPECT_TRUE(transmitting(1));
    unit_says(line_unit(0), "VAD 0\n");
    EXPECT_FALSE(transmitting(1));
}

TEST_F(sip_line, the_registration_goes_to_the_store)
{
    start();
    line_says(2, "SVRD");
    EXPECT_EQ(getsyscfg("STATUS_LINE2"), "LOGIN");
    EXPECT_EQ(getsyscfg("WD_TIMER"), "1000");
    line_says(2, "RSIP");
    EXPECT_EQ(getsyscfg("STATUS_LINE2"), "LOGOUT");
    EXPECT_EQ(getsyscfg("WD_TIMER"), "100");
}

TEST_F(sip_line, auto_dial_keeps_a_registered_line_in_a_call)
{
    start({"CONTACT0_AD_NUM=100"});
    run(30s);
    EXPECT_THAT(take_line(0), IsEmpty());
    line_says(0, "SVRD");
    run(30s);
    EXPECT_THAT(take_line(0), ElementsAre("hd\n", "#1100\n"));
    run(30s - 1ms);
    EXPECT_THAT(take_line(0), IsEmpty());
    run(1ms);
    EXPECT_THAT(take_line(0), ElementsAre("hu\n")) << "unanswered";

    run(30s);
    line_says(0, "bz");
    run(30s);
    EXPECT_THAT(take_line(0), ElementsAre("hd\n", "#1100\n", "hu\n", "hd\n", "#1100\n"));
    forget();
    line_says(0, "CONNECTED");
    run(59s);
    EXPECT_THAT(take_line(0), IsEmpty());
    EXPECT_THAT(take_unit(line_unit(0)), ElementsAre("opt=PAUSE"));
}

TEST_F(sip_line, each_contact_dials_from_a_line_of_its_group)
{
    const auto dialled = [&] {
        for (const int line : {0, 1, 2})
            line_says(line, "SVRD");
        forget();
        run(30s);
        std::string numbers;
        for (const int line : {0, 1, 2}) {
            const texts said = take_line(line);
            numbers += said.empty() ? "-\n" : said.back();
        }
        return numbers;
    };
    start({"CONTACT0_AD_NUM=500", "CONTACT1_AD_NUM=501", "CONTACT2_AD_NUM=502",
           "SIP_CONTACT0_GROUP=1", "SIP_CONTACT2_GROUP=1", "SFCLI2_GROUP=1", "SFCLI3_GROUP=1"});
    EXPECT_EQ(dialled(), "#1501\n#1500\n#2502\n");
    start({"SFCLI3_GROUP=2"});
    EXPECT_EQ(dialled(), "#1501\n#1500\n-\n");
}

} // namespace
} // namespace gw::test
