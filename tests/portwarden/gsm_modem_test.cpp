#include "tests/portwarden/fixture.h"

#include <fcntl.h>
#include <termios.h>

namespace gw::test {
namespace {

constexpr int supply_pin = 15;
constexpr int power_key_pin = 5;

class modem : public portwarden_test {
protected:
    // The changes of the two power pins in that time, as "seconds what".
    texts power_changes(std::chrono::milliseconds duration)
    {
        texts changes;
        for (auto time = 500ms; time <= duration; time += 500ms) {
            const int supply = pins[supply_pin];
            const int key = pins[power_key_pin];
            run(500ms);
            const double seconds = std::chrono::duration<double>{time}.count();
            if (pins[supply_pin] != supply)
                changes.push_back(format("%g %s", seconds, supply ? "off" : "on"));
            if (pins[power_key_pin] != key)
                changes.push_back(format("%g %s", seconds, key ? "let go" : "press"));
        }
        return changes;
    }
};

TEST_F(modem, a_module_that_is_up_is_set_up_without_the_power_key)
{
    start();
    EXPECT_THAT(power_changes(45s), IsEmpty());
    EXPECT_EQ(getsyscfg("GSM_STATUS"), "LOGIN");
    EXPECT_EQ(getsyscfg("GSM_MODULE"), "SIMCOM_SIM900");
    EXPECT_THAT(take_at(), ElementsAre("AT+IPR=38400", "AT+CGMM", "AT+IPR=38400", "AT+CGMM",
                                       "AT+CNMI=2,2,,1", "AT+CMGF=0", "AT+CLIP=1",
                                       "AT+CBAND=\"EGSM_DCS_MODE\"", "AT+CBAND=\"EGSM_DCS_MODE\""));
    run(20s);
    EXPECT_THAT(take_at(), ElementsAre("AT+CLIR=0", "AT+COPS?", "AT+ESIMS?"));
    module_says("+COPS: 0,0,\"Tele One\"");
    run(50s);
    EXPECT_THAT(take_at(), ElementsAre("AT+ESIMS?"));
    module_says("+ESIMS: 1");
    run(100s);
    EXPECT_THAT(take_at(), IsEmpty());

    run(20s);
    EXPECT_THAT(module.commands, ElementsAre("AT+CSQ", "AT+CREG?", "AT+CSQ", "AT+CREG?"));
}

TEST_F(modem, a_module_that_never_speaks_is_power_cycled_again_and_again)
{
    module.mute = true;
    start();
    EXPECT_THAT(power_changes(150s),
                ElementsAre("5 press", "7.5 let go", "67.5 off", "72.5 on", "75.5 press",
                            "78 let go", "138 off", "143 on", "146 press", "148.5 let go"));
}

TEST_F(modem, a_module_that_falls_silent_is_power_cycled_and_set_up_again)
{
    start_settled();
    module.mute = true;
    module_says("OK");
    EXPECT_THAT(power_changes(26s), ElementsAre("15 off", "20 on", "23 press", "25.5 let go"));
    EXPECT_EQ(getsyscfg("GSM_STATUS"), "LOGOUT");
    EXPECT_EQ(getsyscfg("GSM_MODULE"), "");

    module.mute = false;
    forget();
    run(60s);
    EXPECT_EQ(getsyscfg("GSM_STATUS"), "LOGIN");
    EXPECT_THAT(take_at(), Contains("AT+CMGF=0"));
}

TEST_F(modem, eight_minutes_without_registration_restart_a_module_that_has_a_sim)
{
    start_settled();
    const auto registration = [&](int status) {
        module.registration = status;
        module_says(format("+CREG: 0,%d", status));
    };
    registration(2);
    EXPECT_EQ(getsyscfg("GSM_STATUS"), "LOGOUT");
    EXPECT_THAT(power_changes(8min), IsEmpty()) << "no SIM";

    module_says("+CSMINS: 0,1");
    registration(2);
    run(1min);
    registration(5);
    EXPECT_EQ(getsyscfg("GSM_STATUS"), "LOGIN");
    registration(2);
    EXPECT_THAT(power_changes(8min), ElementsAre("480 off"));
}

TEST_F(modem, the_speed_and_the_band_are_repeated_until_echoed)
{
    module.echo = false;
    start_settled({"SBPS=1152", "GSM_BAND=PCS_MODE"});
    run(5s);
    forget();
    module_says("AT+IPR=38400");
    module_says("AT+CBAND=\"DCS_MODE\"");
    run(10s);
    EXPECT_THAT(take_at(), testing::IsSupersetOf({"AT+IPR=115200", "AT+CBAND=\"PCS_MODE\""}));
    module_says("AT+IPR=115200");
    module_says("AT+CBAND=\"PCS_MODE\"");
    run(30s);
    EXPECT_THAT(take_at(), Not(Contains(testing::ContainsRegex("IPR|CBAND"))));
}

TEST_F(modem, an_mtk_module_is_given_its_imei)
{
    module.model = "+CGMM: MTK2";
    start_settled();
    const auto set_up = [&](const std::string& imei) {
        configure({"GSM_IMEI=" + imei});
        module_says(module.model);
        run(8s);
        return take_at();
    };
    EXPECT_THAT(set_up("123456789012345"),
                ElementsAre("AT+ESIMS?", "AT+EGMR=1,7,\"123456789012345\"", "AT+EGMR=0,7",
                            "AT+ESLT=5,0", "AT+ESLT=4,50"));
    EXPECT_THAT(set_up("12345678901234"),
                ElementsAre("AT+ESIMS?", "AT+EGMR=0,7", "AT+ESLT=5,0", "AT+ESLT=4,50"));
}

TEST_F(modem, the_caller_id_is_hidden_where_the_network_allows_it)
{
    start_settled({"CALLER_ANONYMOUS=1", "GSM_CUR_OPER=a", "GSM_SIM=INSERTED"});
    run(60s);
    EXPECT_THAT(take_at(), ElementsAre("AT+CLIR=1", "AT+CLIR?", "AT+CLIR=1", "AT+CLIR?"));
    module_says("+CLIR: 1,1");
    run(60s);
    EXPECT_THAT(take_at(), IsEmpty());
    module_says("+CLIR: 1,0");
    run(3s);
    EXPECT_THAT(take_at(), ElementsAre("AT+CLIR=0"));
}

TEST_F(modem, replies_become_status_keys)
{
    const struct {
        const char* line;
        const char* key;
        const char* value;
    } cases[] = {
        {"+CSQ: 23,0", "GSM_SIGNAL", " 23"},
        {"+csq: 9", "GSM_SIGNAL", " 23"},
        {"+CSMINS: 0,1", "GSM_SIM", "INSERTED"},
        {"+ESIMS: 0", "GSM_SIM", "NOT INSERTED"},
        {"+EGMR: \"490154203237518\"", "GSM_IMEI", "490154203237518"},
        {"+EGMR: \"4901", "GSM_IMEI", "490154203237518"},
        {"+COPS: 0,0,\"Tele One\",\"x\"", "GSM_CUR_OPER", "Tele One"},
        {"GTM900B", "GSM_MODULE", "GTM900B"},
        {"+GMM: Model 237", "GSM_MODULE", "ME200"},
        {"+CGMM: other", "GSM_MODULE", "ME200"},
        {"+CGMM: MTK2", "GSM_MODULE", "MTK2"},
        {"+CREG: 0,3", "GSM_STATUS", "LOGOUT"},
        {"+CREG: 1", "GSM_STATUS", "LOGOUT"},
        {"RINGBACK", "GSM_STATUS", "LOGOUT"},
        {"no carrier", "GSM_STATUS", "LOGIN"},
    };
    start_settled();
    for (const auto& c : cases) {
        module_says(c.line);
        EXPECT_EQ(getsyscfg(c.key), c.value) << c.line;
    }

    module_sends("\r\n+CS");
    module_sends("Q: 17,0\r\n\r\nOK");
    module_sends("\r\n");
    EXPECT_EQ(getsyscfg("GSM_SIGNAL"), " 17") << "in three reads";
}

TEST_F(modem, short_and_endless_lines_do_no_harm)
{
    start_settled();
    const std::string store = *getsyscfg("GSM_MODULE");
    for (const char* bare : {"+CGMM", "+GMM", "+CREG", "+CSQ", "+CPAS", "AT+IPR", "AT+CBAND",
                             "+CLIR", "+CSMINS", "+ESIMS", "+EGMR", "+COPS", "+CMT"})
        module_sends(format("%s\n", bare));
    for (int chunk = 0; chunk < 10; ++chunk)
        module_sends(std::string(500, 'A'));
    module_sends("\n");
    module_sends(std::string(255, 'A') + "+CSQ: 5,0\n");

    run(3s);
    EXPECT_THAT(take_at(), IsEmpty());
    EXPECT_EQ(getsyscfg("GSM_MODULE"), store);
    EXPECT_EQ(getsyscfg("GSM_SIM"), std::nullopt);
    EXPECT_EQ(getsyscfg("GSM_SIGNAL"), " 5") << "a long line is parsed in pieces";
}

TEST_F(modem, each_command_is_followed_by_its_own_delay)
{
    start_settled();
    portwarden::gsm_modem& gsm = *root->gsm->modem;
    gsm_push_command(gsm, "FIRST", 5s);
    gsm_push_command(gsm, "SECOND", -1ms);
    gsm.commands.send_dtmf(gsm, '7');
    gsm_cdv(gsm, "12");
    send_sms_text(gsm, "12", "hello");
    gsm_push_command(gsm, "LAST");

    texts sent;
    for (int time = 0, first = -1; time < 20000; time += 100) {
        if (time == first + 12000)
            module_says("%CMGSS: 1");
        for (const std::string& command : take_at()) {
            first = first < 0 ? time : first;
            sent.push_back(format("%d %s", time - first, command.c_str()));
        }
        run(100ms);
    }
    EXPECT_THAT(sent, ElementsAre("0 FIRST", "5000 SECOND", "6000 AT+VTS=7", "6500 AT+CDV12",
                                  "7500 AT%CMGS=\"12\"", "8000 hello", "13000 LAST"));
}

TEST_F(modem, the_line_is_raw_at_the_set_speed)
{
    const unique_fd terminal{::posix_openpt(O_RDWR | O_NOCTTY)};
    ASSERT_TRUE(terminal && ::unlockpt(terminal.get()) == 0);
    board.host_nodes[serial_node] = ::ptsname(terminal.get());

    const std::pair<const char*, speed_t> cases[] = {
        {"SBPS=1152", B115200}, {"SBPS=576", B38400}, {"SBPS=9600", B9600}, {"SBPS=", B38400}};
    for (const auto& [setting, speed] : cases) {
        start({setting});
        termios line{};
        ASSERT_EQ(::tcgetattr(terminal.get(), &line), 0);
        EXPECT_EQ(::cfgetospeed(&line), speed) << setting;
        EXPECT_EQ(line.c_iflag | line.c_oflag | line.c_lflag, 0u);
    }
}

} // namespace
} // namespace gw::test
