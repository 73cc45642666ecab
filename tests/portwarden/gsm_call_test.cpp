#include "tests/portwarden/fixture.h"

namespace gw::test {
namespace {

constexpr uint32_t dialed_tone = 0x80000004;
constexpr uint32_t ended_tone = 0x80000005;
constexpr uint32_t tone_off = 0x80000000;

class gsm_call : public portwarden_test {
protected:
    gsm_call()
    {
        write_file("/usr/au/passwd.au", "password?");
        write_file("/usr/au/wrong_pw.au", "wrong!");
        configure({"GSM_LED=8"});
    }

    bool led_lit() { return pins.at(8) == 0; }

    // What the GSM party heard, without the silence.
    std::string heard()
    {
        std::string samples = take_audio(gsm_channel);
        std::erase(samples, '\xd5');
        return samples;
    }

    void dial_from_radio_1()
    {
        start_settled({"GSM_OUT_AUTH=*97"});
        press(1);
        radio_keys(1, "*97#5550123#");
    }
};

TEST_F(gsm_call, without_a_password_a_caller_is_connected_at_once)
{
    start_settled();
    gsm_ring();
    EXPECT_THAT(take_tones(gsm_channel), ElementsAre(4));
    EXPECT_THAT(take_unit(gsm_unit), ElementsAre("opt=PAUSE"));
    EXPECT_TRUE(led_lit());
    run(5s);
    EXPECT_THAT(take_at(), ElementsAre("ATA"));

    gsm_hang_up();
    EXPECT_THAT(take_unit(gsm_unit), ElementsAre("opt=STOP"));
    EXPECT_FALSE(led_lit());
    run(3s);
    EXPECT_THAT(take_at(), ElementsAre("ATH"));
    run(5s);
    EXPECT_THAT(module.commands, Not(Contains("AT+CPAS")));
}

TEST_F(gsm_call, the_right_password_connects_the_caller)
{
    start_settled({"GSM_IN_AUTH=79*"});
    press(1);
    gsm_ring();
    EXPECT_THAT(take_requests(gsm_channel, kvdsp::request_dtmf_detector), ElementsAre(2));
    run(1200ms);
    EXPECT_EQ(heard(), "");
    run(50ms);
    EXPECT_EQ(heard(), "password?");

    gsm_keys("7");
    dsp_key(gsm_channel, 7, 0x1000); // the software detector's business
    run(14s);
    gsm_keys("9*");
    EXPECT_THAT(take_unit(gsm_unit), IsEmpty());
    gsm_keys("#");
    EXPECT_THAT(take_unit(gsm_unit), ElementsAre("opt=WRITE"));
    EXPECT_THAT(take_tones(gsm_channel), ElementsAre(4));
    EXPECT_THAT(take_requests(gsm_channel, kvdsp::request_dtmf_detector), ElementsAre(2, 7));
    EXPECT_EQ(board.open_count(voice_node(gsm_channel)), 0u);

    dsp_key(gsm_channel, 5, 0x1000);
    EXPECT_THAT(log(), testing::AllOf(Not(testing::ContainsRegex("(key=|detected: )[79]")),
                                      HasSubstr("key=x\n"), HasSubstr("key=5 5\n")));
}

TEST_F(gsm_call, after_a_wrong_password_the_call_ends_whatever_is_keyed)
{
    start_settled({"GSM_IN_AUTH=79"});
    gsm_ring();
    gsm_keys("7#");
    run(1s);
    EXPECT_EQ(heard(), "wrong!");
    gsm_keys("79##79#");
    run(1s - 1ms);
    EXPECT_THAT(take_unit(gsm_unit), IsEmpty());
    run(1ms);
    EXPECT_THAT(take_unit(gsm_unit), ElementsAre("opt=STOP"));
    run(3s);
    EXPECT_THAT(take_at(), ElementsAre("ATA", "ATH"));
    EXPECT_THAT(log(), Not(testing::ContainsRegex("(key=|detected: )[79]")));
}

TEST_F(gsm_call, a_caller_who_keys_nothing_is_hung_up)
{
    start_settled({"GSM_IN_AUTH=79"});
    gsm_ring();
    run(15s - 20ms);
    EXPECT_TRUE(led_lit());
    run(20ms);
    EXPECT_THAT(take_unit(gsm_unit), ElementsAre("opt=STOP"));
    EXPECT_THAT(take_requests(gsm_channel, kvdsp::request_dtmf_detector), ElementsAre(2, 2, 7));
}

TEST_F(gsm_call, a_caller_who_gives_up_at_once_leaves_nothing_behind)
{
    start_settled();
    module_says("RING");
    EXPECT_TRUE(led_lit());
    run(5s);
    EXPECT_FALSE(led_lit());
    forget();
    run(5s);
    EXPECT_THAT(module.commands, Not(Contains("AT+CPAS")));
}

TEST_F(gsm_call, a_prompt_ends_with_its_call)
{
    write_file("/usr/au/digit/1.zh_CN", std::string(2000, 'a'));
    start_settled({"GSM_IN_AUTH=79", "@eth1_ip=1.1.1.1"});
    const auto heard_after_hang_up = [&](const char* keys, std::chrono::milliseconds talk) {
        gsm_ring();
        gsm_keys(keys);
        run(talk);
        heard();
        gsm_hang_up();
        run(10s);
        EXPECT_EQ(board.open_count(voice_node(gsm_channel)), 0u);
        return heard();
    };
    EXPECT_EQ(heard_after_hang_up("", 500ms), "") << "the password prompt, not yet begun";
    EXPECT_EQ(heard_after_hang_up("*02", 100ms), "") << "an address being spoken";
}

TEST_F(gsm_call, star_commands_speak_an_address)
{
    for (const char* name : {"0", "1", "2", "dot"}) {
        write_file(format("/usr/au/digit/%s.en_US", name), format("en%s ", name));
        write_file(format("/usr/au/digit/%s.zh_CN", name), format("zh%s ", name));
    }
    start_settled({"GSM_IN_AUTH=79", "LAN_PORT_DEV=lan", "@lan_ip=1.2"});
    const auto spoken = [&](const char* keys) {
        gsm_ring();
        gsm_keys(keys);
        run(3s);
        gsm_hang_up();
        run(10s);
        return heard();
    };
    EXPECT_EQ(spoken("*01"), "en1 endot en2 ");
    EXPECT_EQ(spoken("*02"), "zh0 ");
    EXPECT_EQ(spoken("1*01"), "");
    configure({"@ppp0_ip=2.1"});
    EXPECT_EQ(spoken("*00"), "zh2 zhdot zh1 ");
}

TEST_F(gsm_call, a_call_that_ends_without_notice_is_found_by_polling)
{
    start_settled();
    gsm_ring();
    run(5s);
    gsm_keys("*");
    module.call_status = 0;
    run(7s);
    EXPECT_EQ(on_air(), "---");
    EXPECT_THAT(take_at(), ElementsAre("ATA", "ATH"));
}

TEST_F(gsm_call, a_power_cycle_ends_the_call)
{
    start_settled();
    gsm_ring();
    gsm_keys("*");
    module.mute = true;
    run(15s);
    EXPECT_EQ(on_air(), "---");
    EXPECT_FALSE(led_lit());

    run(11s);
    module.mute = false;
    run(30s);
    forget();
    gsm_ring();
    run(3s);
    EXPECT_THAT(take_at(), Contains("ATA"));
}

TEST_F(gsm_call, a_radio_user_dials_out_and_hangs_up)
{
    dial_from_radio_1();
    EXPECT_THAT(take_unit(gsm_unit), ElementsAre("opt=WRITE"));
    EXPECT_THAT(log(), testing::AllOf(Not(testing::ContainsRegex("(key=|detected: )[79]")),
                                      HasSubstr("dialout: 5550123\n")));
    run(3s);
    EXPECT_THAT(take_at(), ElementsAre("ATD5550123;", ""));
    module.call_status = 4;

    release(1);
    EXPECT_EQ(on_air(), "1--");
    run(500ms - 20ms);
    EXPECT_THAT(take_tones(0), IsEmpty());
    run(1s);
    EXPECT_THAT(take_tones(0), ElementsAre(dialed_tone));
    EXPECT_EQ(on_air(), "1--");
    run(20ms);
    EXPECT_THAT(take_tones(0), ElementsAre(tone_off));
    EXPECT_EQ(on_air(), "---");

    press(1);
    radio_keys(1, "*1");
    run(2s);
    radio_keys(1, "**");
    forget();
    run(2s - 1ms);
    EXPECT_THAT(take_unit(gsm_unit), IsEmpty());
    run(1ms);
    EXPECT_THAT(take_unit(gsm_unit), ElementsAre("opt=STOP"));
    EXPECT_FALSE(transmitting(1));
    run(3s);
    EXPECT_THAT(take_tones(0), ElementsAre(ended_tone, tone_off));
    EXPECT_THAT(take_at(), Contains("ATH"));
}

TEST_F(gsm_call, the_called_party_talks_and_hangs_up_with_the_floor)
{
    dial_from_radio_1();
    module.call_status = 4;
    run(30s);
    EXPECT_THAT(take_unit(gsm_unit), ElementsAre("opt=WRITE", "opt=PAUSE"));
    release(1);
    run(1s);
    gsm_keys("*");
    EXPECT_THAT(take_tones(0), ElementsAre(dialed_tone, tone_off)) << "the talker ends the tone";
    run(5s);
    EXPECT_EQ(on_air(), "123");

    gsm_hang_up();
    EXPECT_EQ(on_air(), "---");
    run(2s);
    EXPECT_THAT(take_tones(0), ElementsAre(ended_tone, tone_off));
}

TEST_F(gsm_call, a_dial_that_comes_to_nothing_frees_the_channel)
{
    const auto ends_within = [&](std::chrono::seconds time) {
        release(1);
        run(time);
        return testing::Value(take_tones(0), Contains(ended_tone)) &&
               testing::Value(take_unit(gsm_unit), Contains("opt=STOP"));
    };
    dial_from_radio_1();
    EXPECT_FALSE(ends_within(90s)) << "it may ring for as long as the network likes";
    gsm_hang_up();
    run(5s);
    forget();

    module.dials = false;
    press(1);
    radio_keys(1, "*97#5550123#");
    EXPECT_TRUE(ends_within(65s)) << "refused by the module";

    module.mute = true;
    module_says("OK");
    run(16s);
    press(1);
    radio_keys(1, "*97#5550123#");
    EXPECT_TRUE(ends_within(1s)) << "during a power cycle";
}

TEST_F(gsm_call, what_does_not_dial)
{
    start_settled({"GSM_OUT_AUTH=97"});
    const std::function<void()> attempts[] = {
        [&] { radio_keys(1, "9#5#"); },
        [&] { radio_keys(1, "97##"); },
        [&] { radio_keys(1, "97#5"), release(1), press(1), radio_keys(1, "#"); },
        [&] { radio_keys(1, "97#5"), run(15s), radio_keys(1, "#"); },
        [&] { radio_keys(1, "9"), run(15s), radio_keys(1, "7#5#"); },
        [&] { release(1), radio_keys(1, "97#"), run(15s), press(1), radio_keys(1, "5#"); },
        [&] { configure({"GSM_OUT_AUTH="}), radio_keys(1, "#5#97#5#"); },
    };
    for (const auto& attempt : attempts) {
        press(1);
        attempt();
        release(1);
        run(3s);
        EXPECT_THAT(take_at(), Not(Contains(testing::StartsWith("ATD")))) << &attempt - attempts;
        EXPECT_EQ(on_air(), "---");
    }
}

} // namespace
} // namespace gw::test
