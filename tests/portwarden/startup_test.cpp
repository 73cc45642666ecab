/*
 * Runs the whole program through the rig and checks its start, its end and its behaviour when
 * something around it is missing, closed or stuck. Settings go in first, the program is created,
 * and the test then reads unit commands, output pins and the log. Tests that use start_settled()
 * see only what happens after the startup traffic.
 */
#include "platform/root.h"
#include "tests/portwarden/fixture.h"

namespace gw::test {
namespace {

using startup = portwarden_test;

TEST_F(startup, every_member_sets_up_its_unit)
{
    // Key names count groups from 1 and the commands count them from 0: GROUP2_CODEC reaches unit
    // 5 in group=1, and GROUP3_REC_ADDR makes unit 10 the recorder of group=2. Group 7 is out of
    // range and ends up as group=0, and a blank codec leaves alaw.
    start({"SFCLI2_GROUP=7", "SFCLI3_GROUP=3", "PTT2_GROUP=1", "GSM_GROUP=2", "GROUP2_CODEC=g729",
           "GROUP3_CODEC=", "RECORDER=1", "GROUP3_REC_ADDR=10.0.0.9:4000"});
    const std::map<int, texts> expected = {
        {1, {"group=0", "type=SFCLI", "codec=alaw", "opt=STOP", "protocal_sock=/tmp/vox0"}},
        {2, {"group=0", "type=SFCLI", "codec=alaw", "opt=STOP", "protocal_sock=/tmp/vox1"}},
        {3, {"group=3", "type=SFCLI", "codec=alaw", "opt=STOP", "protocal_sock=/tmp/vox2"}},
        {4, {"group=0", "type=PTT", "hw=0", "codec=alaw", "opt=PAUSE"}},
        {5, {"group=1", "type=PTT", "hw=1", "codec=g729", "opt=PAUSE"}},
        {7, {"group=2", "type=GSM", "hw=3", "codec=alaw", "opt=STOP"}},
        {8, {}},
        {9, {}},
        {10, {"group=2", "type=REC", "codec=alaw", "opt=STOP", "addr=10.0.0.9:4000"}},
    };
    for (const auto& [unit, commands] : expected)
        EXPECT_EQ(take_unit(unit), commands) << "unit " << unit;
}

TEST_F(startup, unit_numbers_follow_the_number_of_lines)
{
    // Lines take the first numbers, then three radios, the GSM unit and the recorders. With five
    // lines that gives 1 to 5, 6 to 8, 9, and 10 for the first group's recorder.
    start({"SFLINE=0x5", "RECORDER=1", "GROUP1_REC_ADDR=a"});
    EXPECT_THAT(take_unit(5), Contains("protocal_sock=/tmp/vox4"));
    EXPECT_THAT(take_unit(6), Contains("hw=0"));
    EXPECT_THAT(take_unit(9), Contains("type=GSM"));
    EXPECT_THAT(take_unit(10), Contains("type=REC"));

    start({"SFLINE=", "RECORDER=yes"});
    EXPECT_THAT(take_unit(1), Contains("type=PTT"));
    EXPECT_THAT(take_unit(5), IsEmpty());
}

TEST_F(startup, only_the_gpio_device_is_indispensable)
{
    board.nodes.erase(control_node(0));
    board.stream_nodes.erase(serial_node);
    ::unlink(platform::host_path("/tmp/.vox_cli5").c_str());
    start_settled();
    press(2);
    EXPECT_EQ(on_air(), "--3");
    EXPECT_THAT(take_unit(radio_unit(3)), ElementsAre("opt=WRITE"));
    EXPECT_EQ(board.open_count(control_node(gsm_channel)), 0u);

    board.nodes.erase(gpio::node);
    start();
    EXPECT_FALSE(root);
    EXPECT_THAT(log(), HasSubstr("gpio init failed!"));
}

TEST_F(startup, releases_radios_that_an_earlier_run_left_keyed)
{
    // The outputs are active low, so 0 is a radio that is still transmitting.
    for (const int radio : {1, 2, 3})
        pins[output_pin(radio)] = 0;
    board.nodes.erase(control_node(1)); // even that of a port that does not come up
    start();
    EXPECT_EQ(on_air(), "---");
}

TEST_F(startup, the_end_of_the_program_releases_the_radios_and_leaves_nothing_behind)
{
    start_settled({"GSM_IN_AUTH=1"});
    gsm_ring();
    press(1);
    ASSERT_EQ(on_air(), "-23");

    root.reset();
    EXPECT_EQ(on_air(), "---");
    EXPECT_EQ(_app_schedule(), platform::forever);
    for (const std::string& node : board.nodes)
        EXPECT_EQ(board.open_count(node), 0u) << node;
}

TEST_F(startup, a_seventeenth_member_is_in_no_group)
{
    // Fourteen lines and three radios make 17 members. Radio 2 is the sixteenth and still hears
    // radio 1, but radio 3 is the seventeenth and neither hears nor is heard.
    start_settled({"SFLINE=14"});
    press(1);
    EXPECT_EQ(on_air(), "-2-");
    release(1);
    press(3);
    EXPECT_EQ(on_air(), "---");
}

TEST_F(startup, a_link_that_ends_leaves_the_loop)
{
    start_settled();
    // A socket whose peer has closed stays readable, so a loop that kept polling it would wake at
    // once on each pass.
    close_unit(radio_unit(2));
    EXPECT_TRUE(settle()) << "the loop spins";
    board.hang_up(serial_node);
    run();
    EXPECT_TRUE(settle()) << "the loop spins";

    press(1);
    EXPECT_EQ(on_air(), "-23");
}

TEST_F(startup, a_vox_that_reads_nothing_does_not_hold_up_the_radios)
{
    start_settled();
    // The loop calls _app_schedule() itself because run() would collect, and so empty, the unit
    // sockets that have to fill up here. Two polls of 10ms cover the 20ms debounce time, so each
    // turn's new level has taken effect by the check.
    for (int turn = 0; turn < 4000; ++turn) {
        pins[input_pin(1)] = turn % 2;
        for (int poll = 0; poll < 2; ++poll) {
            clock.advance(10ms);
            _app_schedule();
        }
        ASSERT_EQ(transmitting(2), turn % 2 == 0);
    }
    EXPECT_THAT(log(), HasSubstr("SYS ERROR")) << "the socket never filled";
}

} // namespace
} // namespace gw::test
