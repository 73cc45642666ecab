#include "framework/options.h"

#include "common/text.h"
#include "tests/support/scratch_root.h"

#include <gmock/gmock.h>

namespace gw::test {
namespace {

constexpr app_option table[] = {
    {"transport", 't', "TRANSPORT", option_type::string},
    {"number", 'n', "NUMBER", option_type::integer},
    {"quiet", 'q', nullptr, option_type::flag},
    {"verbose", 'v', "VERBOSE", option_type::counter},
    {"servers", 0, "SERVERS", option_type::string_list},
    {"ports", 0, nullptr, option_type::integer_list},
    {"config", 'c', nullptr, option_type::config_file},
    {nullptr, 0, nullptr, option_type::string_list},
};

// Every option that is set, as "name[text]...#number..."; "failed" for a bad command line.
std::string load(std::vector<const char*> words, std::span<const app_option> rows = table)
{
    words.insert(words.begin(), "demo");
    if (app_load_options(static_cast<int>(words.size()), words.data(), rows, "demo") < 0)
        return "failed";
    std::string summary;
    for (const app_option& row : table) {
        const std::string name = row.long_name ? row.long_name : "";
        std::string values;
        for (size_t i = 0; const auto text = app_getopt(name, i); ++i)
            values += "[" + *text + "]";
        for (const int number : app_getoptv(name))
            values += format("#%d", number);
        if (!values.empty())
            summary += name + values + " ";
    }
    return std::string{trim(summary)};
}

TEST(options, command_lines)
{
    const struct {
        std::vector<const char*> words;
        const char* options;
        const char* complaint = "";
    } cases[] = {
        {{"--transport", "relay"}, "transport[relay]"},
        {{"--transport=a", "--transport=b=c"}, "transport[b=c]"},
        {{"--transport", "-"}, "transport[-]"},
        {{"--transport", "-x"}, "failed", "option \"--transport\" require an argument\n"},
        {{"--transport"}, "failed", "option \"--transport\" require an argument\n"},
        {{"--quiet=no"}, "quiet[]", "Warning: option \"--quiet\" should not have an argument\n"},
        {{"-vqvn", "-4", "--verbose"}, "number[-4]#-4 quiet[] verbose#3"},
        {{"-nq", "4"}, "failed", "option \"-n\" require an argument\n"},
        {{"-n"}, "failed", "option \"-n\" require an argument\n"},
        {{"--number=010", "--number=0x10"}, "number[0x10]#16"},
        {{"--number=4x"}, "failed"},
        {{"--number="}, "failed"},
        {{"-n", "4x", "-q"}, "quiet[]"},
        {{"--servers=a,b", "--servers", "c"}, "servers[a][b][c]"},
        {{"--ports=1, 0x10 ", "--ports=3"}, "ports[1][ 0x10 ][3]#1#16#3"},
        {{"--ports=1,,2"}, "failed"},
        {{"--ports=00000000000000000001"}, "failed"},
        {{"-q", "--trans=x", "-v"}, "quiet[]"},
        {{"-qxv", "-v"}, "quiet[]"},
        {{"--=x", "-v"}, ""},
        {{"one", "-", "--", "-q", "-v", "--"}, "verbose#1 [one][-][-q]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        testing::internal::CaptureStderr();
        const std::string options = load(c.words);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.complaint);
        EXPECT_EQ(options, c.options);
    }
}

TEST(options, a_positional_word_that_nobody_wants_draws_a_warning)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(load({"word"}, std::span{table}.first(1)), "[]");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: no argument needed!\n");
}

TEST(options, the_first_source_wins)
{
    ::setenv("HOME", "/home/me", 1);
    configure({"TRANSPORT=store", "SERVERS=x,y", "NUMBER=", "VERBOSE=1"});
    EXPECT_EQ(load({}), "transport[store] verbose#1 servers[x][y]");
    write_file("/etc/demo.conf", "transport=etc\nservers=e\n");
    EXPECT_EQ(load({}), "transport[etc] verbose#1 servers[e]");
    write_file("/home/me/.demorc", "transport=home\ntransport=second\n");
    EXPECT_EQ(load({}), "transport[home] verbose#1 servers[e]");
    EXPECT_EQ(load({"-t", "line", "-vv"}), "transport[line] verbose#2 servers[e]");

    write_file("/tmp/own", "number=5");
    EXPECT_EQ(load({"-c", "/tmp/own"}),
              "transport[store] number[5]#5 verbose#1 servers[x][y] config[/tmp/own]");
    EXPECT_EQ(load({"-q"}, {}), "");
}

TEST(options, file_lines)
{
    write_file("/etc/demo.conf", "\n"
                                 "  # a comment\n"
                                 "bogus=1\n"
                                 "\ttransport = re lay \r\n"
                                 "servers\n"
                                 "quiet\n"
                                 "number=many\n"
                                 "#" +
                                     std::string(1021, ' ') +
                                     "ports=9\n"
                                     "=1\n"
                                     "number=7");
    testing::internal::CaptureStderr();
    EXPECT_EQ(load({}), "transport[ re lay] number[7]#7 quiet[]");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "invalid line 3\ninvalid line 9\n");
}

TEST(options, set_means_true_or_a_number_other_than_zero)
{
    for (const auto& [text, is_set] : std::initializer_list<std::pair<const char*, bool>>{
             {"TRUE", true}, {"0x2", true}, {"0", false}, {"abc", false}}) {
        load({"-q", "-t", text});
        EXPECT_EQ(app_opt_isset("transport"), is_set) << text;
    }
    EXPECT_FALSE(app_opt_isset("quiet"));
    EXPECT_FALSE(app_opt_isset("number"));
}

} // namespace
} // namespace gw::test
