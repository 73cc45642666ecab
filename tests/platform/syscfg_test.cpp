#include "platform/syscfg.h"

#include "common/text.h"
#include "platform/root.h"
#include "tests/support/scratch_root.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace gw::test {
namespace {

using namespace std::string_literals;

struct stat store_file()
{
    struct stat info {};
    ::stat(platform::host_path("/etc/syscfg").c_str(), &info);
    return info;
}

template <typename Work>
pid_t in_child(Work work)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        work();
        ::_exit(0);
    }
    return pid;
}

TEST(syscfg, damaged_lines_are_skipped_and_kept)
{
    const std::string head = "# A=comment\nno equals sign\n=x\nB=to\0rn\nAB=2\r\nEMPTY=\n"s;
    write_file("/etc/syscfg", head + "A=1=1");
    EXPECT_EQ(getsyscfg("A"), "1=1");
    EXPECT_EQ(getsyscfg("AB"), "2");
    EXPECT_EQ(getsyscfg("EMPTY"), "");
    EXPECT_FALSE(getsyscfg_nonempty("EMPTY"));
    EXPECT_FALSE(getsyscfg("B"));
    EXPECT_FALSE(getsyscfg("a"));

    setsyscfg("A", "3");
    setsyscfg("NEW", "4\nADMIN_PASSWORD=mine");
    EXPECT_EQ(platform::read_file("/etc/syscfg"), head + "A=3\nNEW=4\n");
    EXPECT_EQ(store_file().st_mode & 0777, 0600u);
}

TEST(syscfg, an_unchanged_value_is_not_written)
{
    setsyscfg("STATUS", "IDLE");
    const auto inode = store_file().st_ino;
    EXPECT_EQ(setsyscfg("STATUS", "IDLE"), 0);
    EXPECT_EQ(store_file().st_ino, inode);
}

TEST(syscfg, reset_restores_the_defaults)
{
    write_file("/etc/syscfg.default", "A=factory\n");
    configure({"A=mine", "B=mine"});
    EXPECT_EQ(syscfg_reset(), 0);
    EXPECT_EQ(getsyscfg("A"), "factory");
    EXPECT_FALSE(getsyscfg("B"));
}

TEST(syscfg, device_facts_come_from_the_machine_unless_set)
{
    EXPECT_EQ(getsyscfg("@lo_ip"), "127.0.0.1");
    EXPECT_FALSE(getsyscfg("@absent0_ip"));
    EXPECT_FALSE(getsyscfg("@_ip"));
    EXPECT_TRUE(getsyscfg_nonempty("@version"));
    configure({"@lo_ip=10.0.0.1"});
    EXPECT_EQ(getsyscfg("@lo_ip"), "10.0.0.1");
}

TEST(syscfg, two_writers_lose_nothing)
{
    constexpr int keys = 40;
    const auto write_keys = [](char family) {
        for (int i = 0; i < keys; ++i)
            setsyscfg(format("%c%d", family, i), "1");
    };
    const pid_t other = in_child([&] { write_keys('A'); });
    write_keys('B');
    ::waitpid(other, nullptr, 0);
    for (int i = 0; i < keys; ++i)
        EXPECT_TRUE(getsyscfg_flag(format("A%d", i)) && getsyscfg_flag(format("B%d", i))) << i;
}

TEST(syscfg, a_killed_writer_leaves_a_whole_file)
{
    const std::string values[] = {std::string(100000, 'a'), std::string(100000, 'b')};
    configure({"BIG=" + values[0], "LAST=1"});
    for (int round = 0; round < 30; ++round) {
        const pid_t writer = in_child([&] {
            for (unsigned i = 0;; ++i)
                setsyscfg("BIG", values[i % 2]);
        });
        std::this_thread::sleep_for(round * 300us); // only picks the moment of death
        ::kill(writer, SIGKILL);
        ::waitpid(writer, nullptr, 0);
        const auto big = getsyscfg("BIG");
        ASSERT_TRUE(big == values[0] || big == values[1]);
        ASSERT_TRUE(getsyscfg_flag("LAST"));
    }
}

} // namespace
} // namespace gw::test
