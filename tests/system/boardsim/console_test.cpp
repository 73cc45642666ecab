#include "platform/gpio.h"
#include "tests/system/boardsim/fixture.h"

#include <sys/stat.h>

#include <filesystem>

namespace gw::test {
namespace {

namespace fs = std::filesystem;

unique_fd connect_to_console()
{
    unique_fd socket{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    const sockaddr_un address = platform::unix_address("/board.sock");
    EXPECT_EQ(::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
              0);
    return socket;
}

bool board_is_up()
{
    return fs::exists(platform::host_path("/board.sock"));
}

TEST(console, a_bad_command_gets_a_reason_and_the_board_goes_on)
{
    configure({"PTT3_CHANNEL=7"});
    sim_board board;
    const std::string text_file = write_file("/tmp/text.wav", "no sound");
    for (const std::string& line : std::vector<std::string>{
             "dance", "radio4 press", "radio1", "radio1 press hard", "gsm press", "radio1 ring 1",
             "radio1 keys", "radio1 keys 12x", "radio3 keys 1", "radio1 say /no/such.wav",
             "radio1 say " + text_file, "gsm record /no/such/folder.wav", "gsm ring", "gsm answer",
             "gsm hangup", "gsm sms nobody hi", "gsm pdu xyz",
             "gsm keys " + std::string(100000, '1')})
        EXPECT_THAT(board.try_command(line), StartsWith("error: ")) << line.substr(0, 40);
    board.command("  radio1 \t press\r");
    board.command("help");
}

TEST(console, takes_commands_from_standard_input)
{
    EXPECT_EQ(run({"sh", "-c", "printf 'radio1 press\\n\\ndance\\nquit' | " + program("boardsim")}),
              "ok\nerror: unknown command; try help\nok\n");
}

TEST(console, answers_go_to_the_asker_and_events_to_everyone)
{
    sim_board board;
    const unique_fd other = connect_to_console();
    write_all(other, bytes_of("gsm mute\ngsm un"));
    EXPECT_EQ(read_until(other, "\n"), "ok\n");
    write_all(other, bytes_of("mute"));
    ::shutdown(other.get(), SHUT_WR);
    EXPECT_EQ(read_until(other, "\n"), "ok\n");

    board.command("radio1 press");
    EXPECT_EQ(platform::reboot(), 0);
    EXPECT_EQ(platform::set_wall_clock(std::chrono::sys_seconds{5'000'000'000s}), 0);
    const std::string events = "board reboot\nboard clock 5000000000\n";
    EXPECT_EQ(read_until(other, events), events);
    EXPECT_TRUE(board.wait_for_event("board clock 5000000000"));
    EXPECT_TRUE(board.child().wait_for_output(events));
}

TEST(console, nobody_who_stops_reading_holds_the_board_up)
{
    const std::string pipe = platform::host_path("/tmp/output");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const unique_fd unread_output{::open(pipe.c_str(), O_RDWR | O_CLOEXEC)};
    const process board{{"sh", "-c", "exec " + program("boardsim") + " <&- >" + pipe}};
    ASSERT_TRUE(eventually(board_is_up));
    const unique_fd unread_socket = connect_to_console();
    connect_to_console();

    // Each line comes back as an echo and two events: more than a pipe, socket or terminal holds.
    const unique_fd unread_line = open_device("/dev/ttyS0", O_RDWR | O_NOCTTY);
    for (int i = 0; i < 400; ++i)
        write_all(unread_line, bytes_of(std::string(2000, 'x') + '\r'));
    const unique_fd asker = connect_to_console();
    write_all(asker, bytes_of("radio1 press\n"));
    read_until(asker, "ok\n");
}

TEST(console, every_way_of_stopping_takes_the_nodes_away)
{
    for (const int signal : {0, SIGTERM, SIGINT}) {
        sim_board board;
        if (signal == 0)
            board.command("quit");
        else
            board.child().stop(signal);
        EXPECT_EQ(board.child().wait(), 0) << signal;
        EXPECT_FALSE(board_is_up());
        EXPECT_TRUE(fs::is_empty(platform::host_path("/dev")));
    }
}

TEST(console, a_board_follows_a_killed_one_but_not_a_living_one)
{
    sim_board first;
    const unique_fd old_file = open_device(gpio::node, O_RDWR);
    EXPECT_EQ(process{{program("boardsim")}}.wait(), 1);
    EXPECT_TRUE(open_device(gpio::node, O_RDWR));

    first.child().stop(SIGKILL);
    EXPECT_EQ(device_request_word(old_file.get(), gpio::request_irq_first, 0), -1);
    const sim_board second;
    EXPECT_TRUE(open_device(gpio::node, O_RDWR));
}

TEST(watchdog, has_one_user_and_asks_for_a_reboot_when_the_kicks_stop)
{
    sim_board board{{"--watchdog=3"}};
    const unique_fd watchdog = open_device("/dev/watchdog", O_RDWR);
    EXPECT_FALSE(open_device("/dev/watchdog", O_RDWR));
    EXPECT_EQ(errno, EBUSY);

    EXPECT_FALSE(board.wait_for_event("board reboot", 300ms));
    const auto kicked = platform::now();
    write_all(watchdog, hex("01"));
    EXPECT_TRUE(board.wait_for_event("board reboot"));
    EXPECT_GE(platform::now() - kicked, 3s);
}

} // namespace
} // namespace gw::test
