/*
 * Checks the text link between the agent and whatever works the phone: a Unix datagram socket, a
 * UDP peer or the console. Most tests send commands through ui or press and look at the texts, SIP
 * messages and audio requests that result. The others test the transport itself: a slow reader,
 * foreign senders, a peer that is missing at first, and input that arrives in pieces and then
 * ends.
 */
#include "platform/root.h"
#include "sigagent/line/uitrans.h"
#include "tests/sigagent/line/line_fixture.h"

#include <fcntl.h>

namespace gw::test {
namespace {

using ui_link = line_fixture;

TEST_F(ui_link, the_hello_depends_on_the_dialect)
{
    // Registration stays ungranted, so the texts compared below are the hello alone.
    peer.grants_registrations = false;
    const std::pair<const char*, texts> cases[] = {
        {"--noalive", {"RSIP"}},
        {"--newui", {"STATE CCP/1.0\nphone-state: START-IN-PROGRESS\n"}},
        {"--oldui", {}},
    };
    for (const auto& [option, hello] : cases) {
        ASSERT_EQ(init({"-s", peer.address(), "-u", "200", option}), 0);
        settle();
        EXPECT_EQ(take_ui(), hello);
    }
}

TEST_F(ui_link, commands_are_not_taken_for_digits)
{
    start();
    ui("hd");
    // The line is off the hook and waiting for digits, so a command mistaken for a number would
    // draw a text. None is expected, not even for the empty command.
    for (const char* command : {"", "ssack", "mdebug", "ced", "dtmfmute", "INFO x", "DISPATCH 9"})
        EXPECT_TEXTS(press(command)) << command;

    ui("RPID 555\n");
    ui("PNUM 777\n");
    // A PNUM without a number must leave the stored 777 alone. The RPID, by contrast, lasts until
    // the user hangs up.
    ui("PNUM");
    EXPECT_EQ(line().rpid, "555");
    EXPECT_EQ(agent->phone.one_shot_number, "777");
    ui("hu");
    EXPECT_EQ(line().rpid, "");

    // The first line names the recipient; all that follows is the body, with its inner line break
    // kept.
    ui("MSG 300\ntwo\nlines");
    EXPECT_EQ(peer.take("MESSAGE").body(), "two\nlines");
    ui("NTF 300 17");
    EXPECT_TEXTS(peer.take_kinds(), "NOTIFY");
}

TEST_F(ui_link, commands_inside_a_call)
{
    start({"--t38"});
    connect_incoming();
    // The body is the text and CR LF, whichever line end the peer gave the command.
    for (const char* command : {"INFO PTT=ACTIVE", "INFO PTT=ACTIVE\n", "INFO PTT=ACTIVE\r\n"}) {
        ui(command);
        const sip_text info = peer.take("INFO");
        EXPECT_EQ(info.body(), "PTT=ACTIVE\r\n") << command;
        // PTT=ACTIVE has 10 characters, and CR LF makes 12.
        EXPECT_EQ(info.header("Content-Length"), "12") << command;
    }
    ui("dtmfmute");
    ui("dtmf mute");
    EXPECT_TEXTS(vox().take_requests(), "attr dtmfstart=1", "attr dtmfstart=0");
    ui("ced");
    EXPECT_TRUE(contains(peer.take("INVITE").body(), "m=image"));
}

TEST_F(ui_link, a_peer_that_does_not_read_delays_its_texts_but_not_the_agent)
{
    start();
    texts sent;
    const auto tell = [&] {
        // Each text is its own index, so a lost, doubled or misplaced one shows up in the
        // comparison.
        sent.push_back(std::to_string(sent.size()));
        line_ui_cmd(line(), sent.back());
        app_run_once(*agent, 0ms);
    };
    // Texts queue in the line only once the socket is full. The limit of 5000 ends the loop if
    // that never happens.
    while (line().ui_backlog.size() < 20 && sent.size() < 5000)
        tell();
    ASSERT_EQ(line().ui_backlog.size(), 20u);

    run_for(1s);
    EXPECT_EQ(take_ui(), sent);
}

TEST_F(ui_link, only_the_peer_works_the_line)
{
    start();
    peer.invite();
    const sockaddr_un line_name = platform::unix_address("/tmp/.qovui_cli0");
    const sockaddr_un elsewhere = platform::unix_address("/tmp/.qovui9");
    // The peer's path, but in the abstract namespace.
    sockaddr_un abstract{.sun_family = AF_UNIX};
    const std::string peer_path = platform::unix_address("/tmp/.qovui0").sun_path;
    // Byte 0 stays zero, which is what makes the name abstract; the path is copied from byte 1 on,
    // within the space that is left.
    peer_path.copy(abstract.sun_path + 1, sizeof abstract.sun_path - 1);

    const std::pair<const char*, const sockaddr_un*> strangers[] = {
        {"unbound", nullptr}, {"elsewhere", &elsewhere}, {"abstract", &abstract}};
    for (const auto& [who, name] : strangers) {
        const unique_fd stranger{::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
        if (name) {
            ASSERT_EQ(::bind(stranger.get(), as_sockaddr(*name), sizeof *name), 0) << who;
        }
        ASSERT_EQ(::sendto(stranger.get(), "hd", 2, 0, as_sockaddr(line_name), sizeof line_name), 2)
            << who;
        settle();
        EXPECT_EQ(state(), line_state::ringing) << who;
    }
    // The same two bytes work from the right address, so it was the sender that decided above.
    ui("hd");
    EXPECT_EQ(state(), line_state::connected);
}

TEST_F(ui_link, over_udp_it_outlasts_a_peer_that_is_not_there_yet)
{
    // Nobody listens on this port while the agent starts, so its first texts may come back as
    // errors that must not close the link.
    const sockaddr_in address = loopback(free_port());
    start({"--no-ui", "--ui", endpoint_text(address), "--vox", "/tmp/vox0"});

    udp_peer user{address};
    peer.invite();
    // The datagram includes the terminating zero: 11 characters and 12 bytes.
    EXPECT_EQ(user.receive(), std::string("T_OB_DTMF 0", sizeof "T_OB_DTMF 0"));
    user.send(user.last_sender(), "hd");
    settle();
    EXPECT_EQ(state(), line_state::connected);
}

TEST_F(ui_link, the_console_is_read_line_by_line_until_it_ends)
{
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const unique_fd input{ends[0]};
    unique_fd keyboard{ends[1]};
    // Standard input has to be the pipe before the agent starts and begins to read it.
    ASSERT_EQ(::dup2(input.get(), STDIN_FILENO), STDIN_FILENO);
    start({"--no-ui", "--vox", "/tmp/vox0"});

    testing::internal::CaptureStdout();
    // The first write ends in the middle of a number. The 1 must be kept until 00 and the line end
    // arrive, so that 100 is dialled and not 1.
    for (const std::string_view typed : {"hd\n1", "00\n"}) {
        EXPECT_GT(::write(keyboard.get(), typed.data(), typed.size()), 0);
        settle();
    }
    EXPECT_TRUE(testing::internal::GetCapturedStdout().starts_with("\x1b[1;36mdial\n\x1b[m"));
    EXPECT_TRUE(calls(peer.take("INVITE"), "100"));

    // With its only write end closed the pipe stays readable at end of file, so the agent has to
    // stop watching it or it would spin.
    keyboard.reset();
    settle(); // returns only if the loop comes to rest
}

} // namespace
} // namespace gw::test
