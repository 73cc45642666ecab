#include "boardsim/gsm_module.h"

#include "tests/support/manual_clock.h"

#include <gmock/gmock.h>

namespace gw::test {
namespace {

using namespace boardsim;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;

const std::string ok = "\r\nOK\r\n";
const std::string error = "\r\nERROR\r\n";
const std::string pdu = "00110003A121F3000800020041";

struct bench {
    explicit bench(module_flavour flavour = module_flavour::simcom) : gsm{flavour, events} {}

    std::string send(const std::string& bytes)
    {
        gsm.receive(bytes);
        return gsm.take_output();
    }
    // What follows the echo.
    std::string ask(const std::string& command)
    {
        const std::string output = send(command + "\r\n");
        EXPECT_TRUE(output.starts_with(command + '\r')) << output;
        return output.substr(std::min(output.size(), command.size() + 1));
    }
    std::vector<std::string> reported()
    {
        std::vector<std::string> lines;
        for (const event& each : events.take())
            lines.push_back(each.line);
        return lines;
    }

    manual_clock clock;
    event_queue events;
    gsm_module gsm;
};

std::string info(const std::string& line)
{
    return "\r\n" + line + "\r\n" + ok;
}

TEST(gsm_module, each_flavour_answers_the_set_up_commands)
{
    const struct {
        std::string command, simcom, mtk;
    } cases[] = {
        {"AT+IPR=38400", ok, ok},
        {"AT+CGMM", info("SIMCOM_SIM900"), info("+CGMM: MTK2")},
        {"at+creg?", info("+CREG: 0,1"), info("+CREG: 0,1")},
        {"AT+CSQ", info("+CSQ: 24,0"), info("+CSQ: 24,0")},
        {"AT+CNMI=2,2,,1", ok, ok},
        {"AT+CMGF=0", ok, ok},
        {"AT+CLIR=1", ok, ok},
        {"AT+CLIR?", info("+CLIR: 1,4"), info("+CLIR: 1,4")},
        {"AT+COPS?", info("+COPS: 0,0,\"Test Network\""), info("+COPS: 0,0,\"Test Network\"")},
        {"AT+CBAND=\"EGSM_DCS_MODE\"", ok, error},
        {"AT+ESIMS?", error, info("+ESIMS: 1")},
        {"AT+EGMR=1,7,\"123456789012345\"", error, ok},
        {"AT+EGMR=0,7", error, info("+EGMR: \"123456789012345\"")},
        {"AT+ESLT=4,50", error, ok},
    };
    for (const module_flavour flavour : {module_flavour::simcom, module_flavour::mtk}) {
        bench b{flavour};
        for (const auto& row : cases) {
            EXPECT_EQ(b.ask(row.command), flavour == module_flavour::mtk ? row.mtk : row.simcom)
                << row.command;
            EXPECT_THAT(b.reported(), ElementsAre("gsm at " + row.command));
        }
    }
}

TEST(gsm_module, unknown_commands_are_refused_and_an_empty_line_is_nothing)
{
    bench b;
    for (const char* command : {"AT+NONE", "hello", "ATD123", "ATD;", "AT+IPR=576", "AT+CMGS=0"}) {
        EXPECT_EQ(b.ask(command), error);
        EXPECT_THAT(b.reported(), testing::Contains(HasSubstr("board refused"))) << command;
    }
    EXPECT_EQ(b.send("\r\n"), "");
    EXPECT_THAT(b.reported(), ElementsAre());
}

TEST(gsm_module, a_caller_rings_until_the_call_is_answered)
{
    bench b;
    b.ask("AT+CLIP=1");
    EXPECT_EQ(b.ask("ATA"), "\r\nNO CARRIER\r\n");
    ASSERT_EQ(b.gsm.ring("+4912"), "");
    EXPECT_NE(b.gsm.ring("55"), "");
    for (int rings = 0; rings < 2; ++rings) {
        b.gsm.tick();
        EXPECT_EQ(b.gsm.take_output(), "\r\nRING\r\n\r\n+CLIP: \"+4912\",145\r\n");
        EXPECT_EQ(b.ask("AT+CPAS"), info("+CPAS: 3"));
        b.clock.advance(3s);
    }
    EXPECT_EQ(b.ask("ATA"), ok);
    b.gsm.tick();
    EXPECT_EQ(b.ask("AT+CPAS"), info("+CPAS: 4"));
    EXPECT_EQ(b.ask("AT+VTS=#"), ok);
    EXPECT_EQ(b.ask("ATH"), ok);
    EXPECT_EQ(b.ask("AT+CPAS"), info("+CPAS: 0"));
    EXPECT_NE(b.gsm.hang_up(), "");
}

TEST(gsm_module, a_dialled_call_is_connected_only_by_the_other_party)
{
    bench b;
    EXPECT_NE(b.gsm.answer(), "");
    EXPECT_EQ(b.ask("ATD*123;"), ok);
    EXPECT_EQ(b.ask("AT+CPAS"), info("+CPAS: 3"));
    EXPECT_EQ(b.ask("ATD456;"), error);
    EXPECT_EQ(b.gsm.hang_up(), "");
    EXPECT_EQ(b.gsm.take_output(), "\r\nBUSY\r\n");
    EXPECT_EQ(b.ask("AT+CPAS"), info("+CPAS: 0"));
}

TEST(gsm_module, nothing_interrupts_the_prompt_and_the_announced_length_must_hold)
{
    bench b;
    EXPECT_EQ(b.send("AT+CMGS=12\r"), "AT+CMGS=12\r\r\n> ");
    EXPECT_EQ(b.gsm.deliver_pdu("01aa0102"), "");
    EXPECT_EQ(b.gsm.take_output(), "");
    EXPECT_EQ(b.send(pdu + "\x1a"), pdu + info("+CMGS: 1") + "\r\n+CMT: ,2\r\n01AA0102\r\n");
    EXPECT_THAT(b.reported(), ElementsAre("gsm at AT+CMGS=12", "gsm sent " + pdu));

    EXPECT_THAT(b.send("AT+CMGS=12\r" + pdu + "\x1b"), EndsWith(pdu + ok));
    EXPECT_THAT(b.reported(), ElementsAre("gsm at AT+CMGS=12"));
    EXPECT_THAT(b.send("AT+CMGS=13\r" + pdu + "\x1a"), EndsWith(error));
    EXPECT_THAT(b.reported(), ElementsAre("gsm at AT+CMGS=13", HasSubstr("board refused")));
}

TEST(gsm_module, needs_the_supply_and_then_the_key_and_forgets_its_call)
{
    bench b;
    const auto push_key = [&] {
        b.gsm.set_power_key(true);
        b.gsm.set_power_key(false);
    };
    b.ask("ATD1;");
    b.gsm.set_supply(false);
    push_key();
    EXPECT_EQ(b.send("AT\r"), "");
    b.gsm.set_supply(true);
    EXPECT_EQ(b.send("AT\r"), "");
    EXPECT_NE(b.gsm.ring("1"), "");
    EXPECT_NE(b.gsm.deliver_sms("1", "x"), "");
    push_key();
    EXPECT_THAT(b.gsm.take_output(), HasSubstr("RDY"));
    EXPECT_EQ(b.ask("AT+CPAS"), info("+CPAS: 0"));

    b.gsm.set_muted(true);
    EXPECT_EQ(b.send("AT\r"), "");
    b.gsm.set_muted(false);
    EXPECT_EQ(b.ask("AT"), ok);
}

} // namespace
} // namespace gw::test
