#include "sigagent/settings.h"

#include "common/text.h"
#include "tests/support/scratch_root.h"

#include <gtest/gtest.h>

namespace gw::sigagent {
namespace {

struct command_line {
    explicit command_line(const std::string& text)
    {
        std::vector<std::string> words{"sigagent"};
        for (const std::string_view word : split(text, ' '))
            words.emplace_back(word);
        std::vector<char*> argv(words.size() + 1);
        std::transform(words.begin(), words.end(), argv.begin(), [](auto& w) { return w.data(); });
        EXPECT_EQ(parse_cmd(static_cast<int>(words.size()), argv.data(), command, config), 0);
    }

    cmd_config command;
    settings config;
};

settings from_store(const std::string& line)
{
    test::write_file("/etc/syscfg", line + "\n");
    settings config;
    set_osip_default_value(config);
    return config;
}

TEST(options, fill_the_numbers_by_letter_and_by_name)
{
    const cmd_config command = command_line{"-s sip:5070 -u 200 -p one --u3=300 --n3 Third --l3 "
                                            "login --p3 three --gw-prefix3 9"}
                                   .command;
    EXPECT_EQ(command.server, "sip:5070");
    const auto& [first, second, third, fourth] = command.numbers;
    EXPECT_EQ(first.dial_digits, "200");
    EXPECT_EQ(first.password, "one");
    EXPECT_EQ(first.gw_prefix, std::nullopt);
    EXPECT_FALSE(second.dial_digits || fourth.dial_digits);
    EXPECT_EQ(std::tie(third.dial_digits, third.display_name, third.login, third.password,
                       third.gw_prefix),
              std::make_tuple("300", "Third", "login", "three", "9"));
}

TEST(options, follow_their_own_rules)
{
    const auto with = [](const char* text) { return command_line{text}.config; };
    EXPECT_EQ(with("--dtmf 95").gi_dtmf_pt, 101);
    EXPECT_EQ(with("--dtmf 96").gi_dtmf_pt, 96);
    EXPECT_EQ(with("--gateway 1").gi_p2p, p2p_mode::on);
    EXPECT_EQ(with("--gateway 7").gi_p2p, p2p_mode::off);
    EXPECT_EQ(with("--gateway 7").gi_gateway, gateway_mode::by_prefix);
    EXPECT_TRUE(with("--pmode 1").gi_reg_send_star);
    EXPECT_FALSE(with("--pmode 2").gi_reg_send_star);
    EXPECT_EQ(with("--rereg-inval 0").gi_register_retry_interval, 10s);
    EXPECT_EQ(with("--rereg-inval 1").gi_register_retry_interval, 1s);
    EXPECT_EQ(with("--auto-idle 1500").gi_auto_idle, 1500ms);
    EXPECT_EQ(with("--tos 0xb8").gi_tos, 184);
    EXPECT_TRUE(with("-r 0x1").gi_disable_route_field);
    EXPECT_FALSE(with("--music-on-hold off").gi_lc_music_on_hold);
    EXPECT_FALSE(with("--agent=").gi_user_agent);
    EXPECT_TRUE(with("--agent=x").gi_user_agent);
}

TEST(options, that_are_unknown_ambiguous_or_incomplete_are_skipped)
{
    const command_line parsed{"--nonsense --relay=x --retrieve-disable stray --t38 --mode"};
    EXPECT_TRUE(parsed.config.gi_t38);
    EXPECT_EQ(parsed.config.gi_omode, 0);
    EXPECT_EQ(parsed.command.relay_servers, std::nullopt);
}

TEST(stored_times, fall_back_outside_their_range_to_a_value_that_may_not_be_the_default)
{
    using reader = std::chrono::milliseconds (*)(const settings&);
    const struct {
        const char* key;
        reader read;
        std::vector<std::pair<const char*, std::chrono::milliseconds>> cases;
    } keys[] = {
        {"RETRANSMIT_T1",
         [](const settings& s) { return s.transaction_timers.retransmit_t1; },
         {{"", 500ms}, {"199", 500ms}, {"200", 200ms}, {"0x7d0", 2s}, {"2001", 500ms}}},
        {"RETRANSMIT_T2",
         [](const settings& s) { return s.transaction_timers.retransmit_t2; },
         {{"1999", 4s}, {"2000", 2s}, {"8000", 8s}, {"8001", 4s}}},
        {"NON_INVITE_TS_EXP",
         [](const settings& s) { return s.transaction_timers.non_invite_ts_exp; },
         {{"1", 32s}, {"2", 2s}, {"180", 180s}, {"181", 32s}}},
        {"INVITE_TS_EXP",
         [](const settings& s) { return s.transaction_timers.invite_ts_exp; },
         {{"", 32s}, {"4", 180s}, {"5", 5s}, {"360", 360s}, {"361", 180s}}},
        {"UNANSWER_EXP",
         [](const settings& s) { return s.unanswer_exp; },
         {{"", 180s}, {"31", 32s}, {"600", 600s}, {"601", 32s}}},
        {"UNANSWER_FW_EXP",
         [](const settings& s) { return s.unanswer_fw_exp; },
         {{"4", 30s}, {"5", 5s}, {"600", 600s}, {"601", 30s}}},
        {"CALLEE_UNANSWER_EXP",
         [](const settings& s) { return s.gi_caller_drop_call_exp; },
         {{"15", 0s}, {"16", 16s}, {"4000000", 4000000s}}},
        {"SIP_KEEPALIVE_INTERVAL",
         [](const settings& s) -> std::chrono::milliseconds { return s.keepalive_exp; },
         {{"0", 10s}, {"1", 1s}, {"600", 600s}, {"601", 10s}}},
    };
    for (const auto& [key, read, cases] : keys) {
        for (const auto& [value, time] : cases)
            EXPECT_EQ(read(from_store(format("%s=%s", key, value))), time) << key << '=' << value;
    }
}

TEST(getcfg, reads_only_the_source_that_the_options_chose)
{
    test::configure({"SIP_PROXY=stored"});
    setenv("SIP_PROXY", "inherited", 1);
    EXPECT_EQ(getcfg(command_line{""}.config, "SIP_PROXY"), std::nullopt);
    EXPECT_EQ(getcfg(command_line{"--envcfg"}.config, "SIP_PROXY"), "inherited");
    EXPECT_EQ(getcfg(command_line{"--syscfg"}.config, "SIP_PROXY"), "stored");
}

} // namespace
} // namespace gw::sigagent
