#include "tests/portwarden/fixture.h"

#include <random>

namespace gw::test {
namespace {

using radio = portwarden_test;

TEST_F(radio, the_floor_passes_between_radios_a_sip_line_and_gsm)
{
    start_settled({"PTT3_GROUP=1", "RECORDER=1", "GROUP1_REC_ADDR=a"});
    line_says(0, "rg1");
    gsm_ring();
    forget();
    // The last mode that radio 1, radio 2, the line, GSM and the recorder were given.
    std::map<int, char> last;
    const auto modes = [&] {
        std::string letters;
        for (const int unit : {radio_unit(1), radio_unit(2), line_unit(0), gsm_unit, 8}) {
            for (const std::string& command : take_unit(unit))
                last[unit] = command.at(4);
            letters += last[unit];
        }
        return letters;
    };

    press(1);
    EXPECT_EQ(modes(), "RWWWW");
    EXPECT_EQ(on_air(), "-2-");
    line_says(0, "PTT ACTIVE");
    gsm_keys("*");
    press(2);
    EXPECT_EQ(modes(), "RWWWW") << "nobody can take a floor that is held";
    release(2);
    release(1);
    EXPECT_EQ(modes(), "PWPPP");
    EXPECT_EQ(on_air(), "---");
    EXPECT_THAT(take_line(0), ElementsAre("INFO PTT=ACTIVE\n", "INFO PTT=INACTIVE\n"));

    line_says(0, "PTT ACTIVE");
    EXPECT_EQ(modes(), "WWRWW");
    EXPECT_EQ(on_air(), "12-");
    line_says(0, "PTT INACTIVE");
    EXPECT_EQ(on_air(), "---");

    gsm_keys("*");
    EXPECT_EQ(modes(), "WWWRW");
    line_says(0, "PTT ACTIVE");
    EXPECT_EQ(modes(), "WWWRW");
    EXPECT_EQ(on_air(), "12-");
    gsm_keys("#");
    EXPECT_EQ(on_air(), "---");
    EXPECT_THAT(take_line(0), ElementsAre("INFO PTT=ACTIVE\n", "INFO PTT=INACTIVE\n"));
    EXPECT_THAT(take_unit(radio_unit(3)), IsEmpty());
}

TEST_F(radio, every_listener_is_cut_off_after_30_seconds)
{
    start_settled();
    line_says(0, "rg1");
    gsm_ring();
    for (int round = 0; round < 2; ++round) {
        press(1);
        forget();
        run(30s - 20ms);
        EXPECT_EQ(on_air(), "-23");
        EXPECT_THAT(take_unit(gsm_unit), IsEmpty());
        EXPECT_THAT(take_unit(line_unit(0)), IsEmpty());
        run(20ms);
        EXPECT_EQ(on_air(), "---");
        for (const int unit : {radio_unit(2), line_unit(0), gsm_unit})
            EXPECT_THAT(take_unit(unit), ElementsAre("opt=PAUSE")) << "unit " << unit;

        run(1s);
        EXPECT_THAT(take_line(0), ElementsAre("INFO PTT=KEEPALIVE\n"));
        run(14s);
        EXPECT_EQ(on_air(), "---");
        release(1);
    }
}

TEST_F(radio, a_talker_who_says_so_again_gets_no_more_air)
{
    start_settled();
    line_says(0, "rg1");
    line_says(0, "PTT ACTIVE");
    run(20s);
    line_says(0, "PTT ACTIVE");
    run(10s);
    EXPECT_EQ(on_air(), "---");
    line_says(0, "PTT INACTIVE");
    line_says(0, "PTT ACTIVE");
    EXPECT_EQ(on_air(), "123") << "a new turn";
    line_says(0, "bz");

    gsm_ring();
    gsm_keys("*");
    run(20s);
    gsm_keys("*");
    run(10s);
    EXPECT_EQ(on_air(), "---");
    gsm_keys("#*");
    EXPECT_EQ(on_air(), "123") << "a new turn";
}

// A radio whose user pressed the key while it transmitted tells the group, on release, that
// nobody talks. The far end's next report is then a new turn.
TEST_F(radio, a_talker_that_the_group_cut_off_may_take_the_floor_again)
{
    const auto cut_off = [&] {
        ASSERT_EQ(on_air(), "123");
        press(1);
        run(30s);
        release(1);
        ASSERT_EQ(on_air(), "---");
        forget();
    };
    start_settled();
    line_says(0, "rg1");
    line_says(0, "PTT ACTIVE");
    cut_off();
    line_says(0, "PTT ACTIVE");
    EXPECT_EQ(on_air(), "123");
    EXPECT_THAT(take_unit(line_unit(0)), ElementsAre("opt=READ"));
    line_says(0, "bz");

    gsm_ring();
    gsm_keys("*");
    cut_off();
    gsm_keys("*");
    EXPECT_EQ(on_air(), "123");
    EXPECT_THAT(take_unit(gsm_unit), ElementsAre("opt=READ"));
}

TEST_F(radio, a_party_that_hangs_up_gives_the_floor_back)
{
    start_settled();
    for (const char* end : {"bz", "idle", "RSIP", "FAIL"}) {
        line_says(0, "rg1");
        line_says(0, "PTT ACTIVE");
        ASSERT_EQ(on_air(), "123");
        line_says(0, end);
        EXPECT_EQ(on_air(), "---") << end;
    }

    gsm_ring();
    gsm_keys("*");
    ASSERT_EQ(on_air(), "123");
    gsm_hang_up();
    EXPECT_EQ(on_air(), "---");
}

TEST_F(radio, a_party_that_lost_the_floor_does_not_cut_the_talker_by_hanging_up)
{
    start_settled();
    line_says(0, "rg1");
    line_says(0, "PTT ACTIVE");
    run(30s);
    press(1);
    line_says(0, "bz");
    EXPECT_EQ(on_air(), "-23");
}

TEST_F(radio, an_input_counts_after_two_equal_readings)
{
    start();
    forget();
    run(10ms);
    EXPECT_THAT(take_unit(radio_unit(1)), IsEmpty());
    run(10ms);
    EXPECT_THAT(take_unit(radio_unit(1)), Contains("opt=PAUSE")) << "the first level is reported";

    const auto readings = [&](std::string_view levels) {
        std::string keyed;
        for (const char level : levels) {
            pin_reads_fail = level == '!';
            pins[input_pin(1)] = level == '0' ? 0 : 1;
            run(10ms);
            keyed += transmitting(2) ? 'T' : '.';
        }
        return keyed;
    };
    EXPECT_EQ(readings("0101001011"), ".....TTTT.");
    EXPECT_EQ(readings("!!!0!00!!!!0!1!11"), "......TTTTTTTTTT.") << "failed reads change nothing";
}

TEST_F(radio, a_release_that_the_driver_refused_is_repeated_until_it_takes)
{
    start_settled();
    const auto count = [](const std::string& text, std::string_view part) {
        size_t found = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++found;
        return found;
    };
    press(1);
    failing_write_pin = output_pin(2);
    release(1);
    run(1s);
    EXPECT_EQ(on_air(), "-2-");
    EXPECT_EQ(count(log(), "ptt2 still keyed"), 1U);

    failing_write_pin = -1;
    run(10ms);
    EXPECT_EQ(on_air(), "---");
    EXPECT_THAT(log(), HasSubstr("ptt2 released after all"));

    // Keyed again before the release took: the radio is meant to transmit.
    press(1);
    failing_write_pin = output_pin(2);
    release(1);
    press(1);
    failing_write_pin = -1;
    run(1s);
    EXPECT_EQ(on_air(), "-23");
    release(1);
    EXPECT_EQ(on_air(), "---");
}

TEST_F(radio, pins_may_be_active_high_and_on_the_dsp)
{
    pins[input_pin(1)] = 0;
    start({"PTT1_IN_ACTIVE=0", "PTT2_OUT_ACTIVE=0", "PTT3_OUT=32773", "PTT1_LED=0x8012",
           "PTT2_LED=9"});
    EXPECT_THAT(take_requests(0, kvdsp::request_gpio_setup), ElementsAre(0x121));
    run(20ms);
    EXPECT_EQ(pins[output_pin(2)], 0);
    EXPECT_EQ(pins[9], 1);

    texts records;
    board.on_request = [&, driver = board.on_request](auto& node, auto code, byte_span argument) {
        if (code == kvdsp::request_gpio_output)
            records.push_back(node + ' ' + to_hex(text_of(argument)));
        return driver(node, code, argument);
    };
    pins[input_pin(1)] = 1;
    run(20ms);
    EXPECT_EQ(pins[output_pin(2)], 1);
    EXPECT_EQ(pins[9], 0);
    pins[input_pin(1)] = 0;
    run(20ms);
    EXPECT_THAT(records,
                ElementsAre("/dev/kvdspctl0 0100040004000000", "/dev/kvdspctl2 0000200000000000",
                            "/dev/kvdspctl0 0100040000000000", "/dev/kvdspctl2 0000200020000000"));
    root.reset();
}

TEST_F(radio, no_sequence_of_events_keys_a_radio_on_dead_air)
{
    start_settled({"GSM_OUT_AUTH=1"});
    std::mt19937 random{7};
    const auto pick = [&](int count) { return static_cast<int>(random() % count); };

    // Those who asked for the floor and have neither given it up nor hung up.
    std::set<std::string> askers;
    // When a radio's 30 s last began afresh, and when an indication may last have begun.
    monotonic_time last_request = clock.now();
    monotonic_time last_release = clock.now();
    const auto asks = [&](const std::string& who) {
        askers.insert(who);
        last_request = clock.now();
    };
    std::array<bool, 4> dialled{};

    int keyed_steps = 0;
    for (int step = 0; step < 3000; ++step) {
        const int n = 1 + pick(3);
        const std::string line = format("line%d", n);
        switch (pick(12)) {
        case 0:
            press(n);
            asks(format("radio%d", n));
            break;
        case 1:
        case 2:
            release(n);
            askers.erase(format("radio%d", n));
            if (dialled.at(n))
                last_release = clock.now();
            break;
        case 3:
            line_says(n - 1, "rg1");
            line_says(n - 1, "PTT ACTIVE");
            asks(line);
            break;
        case 4:
        case 5:
        case 6:
            line_says(n - 1, pick(2) ? "bz" : "PTT INACTIVE");
            askers.erase(line);
            break;
        case 7:
            module.call_status = 3;
            module_says("RING");
            gsm_keys("*");
            asks("gsm");
            break;
        case 8:
            pick(2) ? gsm_hang_up() : gsm_keys("#");
            askers.erase("gsm");
            break;
        case 9:
            radio_keys(n, "1#5#");
            for (int other = 1; other <= 3; ++other)
                dialled.at(other) = root->ports.at(other - 1)->mark != portwarden::dial_mark::none;
            break;
        default:
            run(pick(20) == 0 ? 31s : pick(30) * 100ms);
        }

        const bool floor_held = !askers.empty() && clock.now() - last_request <= 30s;
        const bool indication = clock.now() - last_release <= 3s;
        keyed_steps += on_air() != "---";
        ASSERT_TRUE(on_air() == "---" || floor_held || indication) << "step " << step;
    }
    EXPECT_GT(keyed_steps, 300);
}

TEST_F(radio, the_broadcast_switch_follows_its_codes)
{
    constexpr int pin = 40;
    pins[pin] = 1;
    start_settled({"BROCST_ON_AUTH=1*3", "BROCST_OFF_AUTH=456", "BROCST_CTL=40", "BROCST_EXP=100",
                   "PTT3_GROUP=1"});
    EXPECT_EQ(pins[pin], 0);
    for (const char* wrong : {"1*#", "1*33#", "456#"}) {
        radio_keys(1, wrong);
        EXPECT_EQ(pins[pin], 0) << wrong;
    }
    radio_keys(3, "1*3#");
    EXPECT_EQ(pins[pin], 0) << "from another group";
    radio_keys(1, "1*");
    run(15s);
    radio_keys(1, "3#");
    EXPECT_EQ(pins[pin], 0) << "too slow";

    radio_keys(1, "1*A");
    run(14s);
    radio_keys(2, "3#");
    EXPECT_EQ(pins[pin], 1);
    radio_keys(1, "1*3#");
    EXPECT_EQ(pins[pin], 1);
    run(50s);
    radio_keys(1, "456#");
    EXPECT_EQ(pins[pin], 0);

    radio_keys(1, "1*3#");
    run(100s - 1ms);
    EXPECT_EQ(pins[pin], 1);
    run(1ms);
    EXPECT_EQ(pins[pin], 0);

    start({"BROCST_OFF_AUTH="});
    radio_keys(1, "1*3#");
    EXPECT_EQ(pins[pin], 0) << "no switch without both codes";
}

TEST_F(radio, keys_are_logged_unless_they_may_be_a_code)
{
    start_settled({"BROCST_ON_AUTH=77", "BROCST_OFF_AUTH=78", "PTT3_GROUP=1", "GSM_OUT_AUTH=9"});
    radio_keys(1, "77#");
    radio_keys(1, "9#78#"); // the switch hears a dialled number too
    radio_keys(3, "5");
    EXPECT_THAT(log(), testing::AllOf(
                           HasSubstr("dtmf detected: x\n"), HasSubstr("key=x x\n"),
                           HasSubstr("dialout: x\n"),
                           Not(testing::ContainsRegex("(key=|detected: |dial[a-z]*: )[0-9]*[789]")),
                           HasSubstr("dtmf detected: 5\n"), HasSubstr("key=5 5\n")));
}

} // namespace
} // namespace gw::test
