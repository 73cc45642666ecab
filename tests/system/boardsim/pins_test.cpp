/*
 * Checks the simulated board from the programs' side, through its gpio, kvdsp and serial nodes.
 * Board commands work the far end, such as a pressed radio or an incoming call, while device
 * requests and AT commands work the near end. What one end does must show at the other, as a pin
 * level, a line of modem text or a board event. Each test starts its board before it opens a node.
 */
#include "platform/gpio.h"
#include "platform/kvdsp.h"
#include "tests/system/boardsim/fixture.h"

namespace gw::test {
namespace {

struct pins {
    uint32_t read(uint32_t pin) const
    {
        uint32_t words[] = {pin, 0xff};
        // The request answers in the second word. It starts as 0xff, which is no level, so a
        // request that left it alone could not pass for 0 or 1.
        EXPECT_EQ(platform::device_request_words(file.get(), gpio::request_read, words), 0);
        return words[1];
    }
    void write(uint32_t pin, uint32_t level) const
    {
        uint32_t words[] = {pin, level};
        EXPECT_EQ(platform::device_request_words(file.get(), gpio::request_write, words), 0);
    }

    unique_fd file = open_device(gpio::node, O_RDWR);
};

TEST(pins, a_press_moves_the_radios_own_input_from_its_inactive_level)
{
    sim_board board = wired_board();
    configure({"PTT2_IN_ACTIVE=0"}); // after the board's start, but before the program's
    const pins gpio;
    const auto levels = [&] { return std::array{gpio.read(21), gpio.read(22), gpio.read(23)}; };
    // PTT2_IN_ACTIVE=0 turns radio 2 round: its input rests at 0 and goes to 1 when pressed, while
    // radios 1 and 3 rest at 1. The last list is 1, 1, 1 because radio 2 is still held.
    EXPECT_THAT(levels(), ElementsAre(1, 0, 1));
    board.command("radio1 press");
    EXPECT_THAT(levels(), ElementsAre(0, 0, 1));
    board.command("radio2 press");
    board.command("radio1 release");
    EXPECT_THAT(levels(), ElementsAre(1, 1, 1));
}

TEST(pins, without_a_store_the_radios_share_pin_0_and_transmitting_is_no_press)
{
    sim_board board;
    const pins gpio;
    // One write of 0 keys all three radios, yet the input still reads 1: what is written to a pin
    // does not come back as a press.
    gpio.write(0, 0);
    EXPECT_EQ(gpio.read(0), 1);
    board.command("radio2 press");
    EXPECT_EQ(gpio.read(0), 0);
    EXPECT_THAT(board.events(), ElementsAre("radio1 tx on", "radio2 tx on", "radio3 tx on"));
}

TEST(pins, changes_of_outputs_are_reported_by_what_hangs_on_them)
{
    sim_board board = wired_board();
    configure({"PTT2_OUT_ACTIVE=0", "GSM_LED=0x8012"});
    const pins gpio;
    // Here pin 31 keys radio 1 at level 0, and PTT2_OUT_ACTIVE=0 makes pin 32 key radio 2 at level
    // 1. The first three writes only set resting levels, and the repeated ones change nothing, so
    // ten writes give five events.
    const std::pair<uint32_t, uint32_t> writes[] = {{31, 1}, {32, 0}, {41, 1}, {31, 0}, {31, 0},
                                                    {32, 1}, {31, 1}, {41, 0}, {9, 1},  {9, 1}};
    for (const auto& [pin, level] : writes)
        gpio.write(pin, level);
    EXPECT_THAT(board.take_events(), ElementsAre("radio1 tx on", "radio2 tx on", "radio1 tx off",
                                                 "radio1 led on", "pin 9 1"));
    EXPECT_FALSE(board.transmitting("radio1"));
    EXPECT_TRUE(board.transmitting("radio2"));

    const unique_fd control = open_device("/dev/kvdspctl3", O_RDWR);
    byte_vector output = hex("01 00 0c00 0400 0000");
    uint32_t input = 0x12;
    EXPECT_EQ(device_request_word(control.get(), kvdsp::request_gpio_setup, 0x121), 0);
    EXPECT_EQ(platform::device_request(control.get(), kvdsp::request_gpio_output, output), 0);
    // The answer replaces the question in the same word: pin 0x12 goes in, its level comes out.
    platform::device_request_words(control.get(), kvdsp::request_gpio_input, {&input, 1});
    EXPECT_EQ(input, 1);
    // 32787 is 0x8013, the neighbour of the LED's 0x8012. One output request thus changes two
    // pins, and the one without a name is reported by number.
    EXPECT_THAT(board.take_events(), ElementsAre("gsm led on", "pin 32787 0"));

    EXPECT_EQ(device_request_word(gpio.file.get(), gpio::request_write, 31), -1);
    EXPECT_EQ(device_request_word(gpio.file.get(), 2, 0), -1);
    EXPECT_EQ(board.take_events("board refused /dev/gpio").size(), 2);
}

struct modem {
    // Returns all that was read up to the awaited text, the echoed command included. Text after
    // the part awaited may be left for the next read.
    std::string ask(const std::string& command, std::string_view awaited = "OK\r\n") const
    {
        write_all(line, bytes_of(command));
        return read_until(line, awaited);
    }

    unique_fd line = open_device("/dev/ttyS0", O_RDWR | O_NOCTTY | O_NONBLOCK);
};

TEST(serial_line, calls_and_messages_go_both_ways)
{
    sim_board board = wired_board({"--module=mtk"});
    modem{}.ask("AT+CGMM\r\n", "+CGMM: MTK2\r\n\r\nOK\r\n");
    const modem gsm; // the line outlives its first user

    gsm.ask("ATD5551234;\r\n");
    EXPECT_TRUE(board.wait_for_event("gsm at ATD5551234;"));
    board.command("gsm answer");
    gsm.ask("AT+CPAS\r\n", "+CPAS: 4");
    board.command("gsm hangup");
    read_until(gsm.line, "NO CARRIER\r\n");

    board.command("gsm ring +4930123");
    read_until(gsm.line, "RING\r\n");
    gsm.ask("ATA\r\n");
    gsm.ask("AT+CPAS\r\n", "+CPAS: 4");
    gsm.ask("ATH\r\n");

    board.command("gsm sms +46708251358 hellohello");
    EXPECT_THAT(read_until(gsm.line, "0AE8329BFD4697D9EC37\r\n"),
                testing::HasSubstr("+CMT: ,28\r\n07915155100000F0040B916407281553F80000"));
    // The length leaves out the first octet of what follows: 26 hex digits are 13 octets,
    // announced as 12. The \x1a ends the message.
    EXPECT_EQ(gsm.ask("AT+CMGS=12\r", "> "), "AT+CMGS=12\r\r\n> ");
    gsm.ask("00110003A121F3000800020041\x1a");
    EXPECT_EQ(board.wait_for_sms(), (boardsim::submitted_sms{"123", "A"}));

    // Routine polls reach the connections, but not standard output.
    EXPECT_TRUE(board.wait_for_event("gsm at AT+CPAS"));
    // ATH was sent after both AT+CPAS polls, so once it is printed, a printed poll would be there
    // too. Without this wait the next check could pass too early.
    EXPECT_TRUE(board.child().wait_for_output("gsm at ATH\n"));
    EXPECT_FALSE(contains(board.child().output(), "CPAS"));
}

TEST(serial_line, the_supply_and_key_pins_switch_the_module)
{
    sim_board board = wired_board();
    const pins gpio;
    const modem gsm;
    gpio.write(15, 0);
    gpio.write(15, 1);
    // Bringing the supply back is not enough. The module stays off until pin 5 has gone to 1 and
    // back to 0.
    EXPECT_EQ(board.try_command("gsm ring 1"), "error: the module is off");
    gpio.write(5, 1);
    gpio.write(5, 0);
    read_until(gsm.line, "RDY\r\n");
    gsm.ask("AT+CREG?\r\n", "+CREG: 0,1");
    EXPECT_THAT(board.take_events("pin"),
                ElementsAre("pin 15 0", "pin 15 1", "pin 5 1", "pin 5 0"));
}

} // namespace
} // namespace gw::test
