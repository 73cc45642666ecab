// The PDUs here are written out by hand from 3GPP TS 23.040, 9.2.2, and TS 23.038, 6.1.2.1.
#include "portwarden/gsm/sms_text.h"
#include "tests/portwarden/fixture.h"
#include "tests/support/hex.h"

namespace gw::test {
namespace {

using namespace portwarden;
using namespace std::string_literals;

const std::string international = "0B 91 5155214365F7"; // +15551234567
const std::string info_in_7_bits = "04 49A7F109";

// An SMS-DELIVER from service centre +31624000000, sent on 2024-03-15 at 12:34:56, UTC+8.
std::string deliver(const std::string& sender, const char* dcs, const std::string& user_data)
{
    std::string pdu = "07 91 1326040000F0 04" + sender + "00" + dcs + "423051214365 23" + user_data;
    std::erase(pdu, ' ');
    return pdu;
}

std::string deliver_text(const std::string& text)
{
    return deliver(international, "04", format("%02zX", text.size()) + to_hex(text));
}

TEST(sms_pdu, a_message_is_decoded)
{
    decoded_sms sms;
    ASSERT_EQ(pdu_decode_to_utf8(deliver(international, "00", "0A E8329BFD4697D9EC37") + '\r', sms),
              0);
    EXPECT_EQ(sms.sender, "+15551234567");
    EXPECT_EQ(sms.text, "hellohello");
    EXPECT_EQ(sms.time_stamp, "2024-03-15 12:34:56 +32");
    EXPECT_EQ(sms.smsc_address_type, 0x91);
    EXPECT_EQ(sms.first_octet, 0x04);

    // No service centre, UCS-2, and a zone west of Greenwich.
    ASSERT_EQ(pdu_decode_to_utf8("000404812143000842305121436529"
                                 "06004100E94E2D",
                                 sms),
              0);
    EXPECT_EQ(sms.sender, "1234");
    EXPECT_EQ(sms.text, "Aé中");
    EXPECT_EQ(sms.time_stamp, "2024-03-15 12:34:56 -12");

    // Seven septets leave room for an eighth.
    ASSERT_EQ(pdu_decode_to_utf8(deliver(international, "00", "07 31D98C56B3DD00"), sms), 0);
    EXPECT_EQ(sms.text, "1234567");
}

TEST(sms_pdu, a_malformed_message_is_refused)
{
    const std::string whole = deliver(international, "00", info_in_7_bits);
    texts malformed = {
        deliver(international, "00", "05 49A7F109"),
        deliver(international, "08", "03 004900"),
        deliver(international, "04", "8D" + std::string(2 * 141, '4')),
        deliver("16 91" + std::string(22, '1'), "00", info_in_7_bits),
        deliver("FF 91 21", "00", info_in_7_bits),
        "FF" + whole.substr(2),
        whole.substr(0, 16) + "06" + whole.substr(18), // a status report
        whole.substr(0, 20) + "zz" + whole.substr(22),
    };
    for (size_t length = 0; length < whole.size(); ++length)
        malformed.push_back(whole.substr(0, length));

    for (const std::string& line : malformed) {
        decoded_sms sms{.text = "left over"};
        EXPECT_EQ(pdu_decode_to_utf8(line, sms), -1) << line;
        EXPECT_EQ(sms.text, "");
    }
}

TEST(sms_pdu, a_message_is_encoded)
{
    EXPECT_EQ(pdu_encode("Aé中", "+15551234567", sms_kind::utf8),
              hex("00 11 00 0B 91 5155214365F7 00 08 00 06 0041 00E9 4E2D"));
    EXPECT_EQ(pdu_encode("\0A"s, "1234", sms_kind::ucs2),
              hex("00 11 00 04 A1 2143 00 08 00 02 0041"));
    EXPECT_EQ(pdu_encode(text_of(asciitobit7("hellohello")), "1234", sms_kind::bit7),
              hex("00 11 00 04 A1 2143 00 00 00 0A E8329BFD4697D9EC37"));
    EXPECT_EQ(pdu_encode("A\xc3(B", "1234", sms_kind::utf8),
              pdu_encode("A", "1234", sms_kind::utf8));
    EXPECT_EQ(pdu_encode(std::string(71, 'A'), "1234", sms_kind::utf8).size(), 11u + 140);
    EXPECT_THAT(pdu_encode("A", "+", sms_kind::utf8), IsEmpty());
    EXPECT_THAT(pdu_encode("A", "Shop", sms_kind::utf8), IsEmpty());
}

TEST(sms_pdu, a_long_message_is_encoded_in_parts)
{
    const std::string text = std::string(153, 'x') + "Hi";
    EXPECT_EQ(pdu_udh_encode(text, "1234", sms_kind::bit7, 0x2a, 2),
              hex("00 41 00 04 A1 2143 00 00 09 05 00 03 2A 02 02 90 69"));
    EXPECT_EQ(pdu_udh_encode(text, "1234", sms_kind::bit7, 0x2a, 1).size(), 10u + 140);
    EXPECT_EQ(pdu_udh_encode(std::string(67, 'x') + 'H', "1234", sms_kind::utf8, 7, 2),
              hex("00 41 00 04 A1 2143 00 08 08 05 00 03 07 02 02 0048"));
    EXPECT_THAT(pdu_udh_encode(text, "1234", sms_kind::bit7, 0x2a, 3), IsEmpty());
}

TEST(sms_text, utf8_becomes_ucs2)
{
    const std::pair<const char*, const char*> cases[] = {
        {"\xe0\xb8\x81\xc2\x80", "0e01 0080"},
        {"A\xc1\x81", "0041"},
        {"A\xf0\x9f\x98\x80", "0041"},
        {"A\xe4\xb8", "0041"},
        {"A\xc3(", ""},
        {"ABCD", "0041 0042 0043"},
    };
    for (const auto& [text, ucs2] : cases) {
        byte_vector buffer(7);
        byte_writer out{buffer};
        buffer.resize(utf8toucs2(text, out));
        EXPECT_EQ(buffer, hex(ucs2)) << to_hex(text);
    }
}

class sms : public portwarden_test {
protected:
    sms() { configure({"GSM_CUR_OPER=a", "GSM_SIM=INSERTED", "CALLER_ANONYMOUS=0"}); }

    void receive(const std::string& pdu) { module_says("+CMT: ,24\r\n" + pdu); }

    // The PDUs that go out in that time.
    texts sent_within(std::chrono::milliseconds time)
    {
        run(time);
        texts pdus = take_at();
        std::erase_if(pdus, [](const std::string& command) { return command.starts_with("AT"); });
        return pdus;
    }
};

TEST_F(sms, info_is_answered)
{
    start_settled({"@version=v1", "@eth0_ip=1"});
    receive(deliver(international, "00", info_in_7_bits));
    run(3s);
    EXPECT_THAT(take_at(), ElementsAre("AT+CMGS=38", "0011000B915155214365F700080018"
                                                     "00760031004C0041004E003D0031000A"
                                                     "00500043003D000A"));

    const std::pair<std::string, const char*> cases[] = {
        {deliver("04 81 2143", "08", "08 0069006E0066006F"), "00110004A12143"},
        {deliver("05 A1 2143F5", "04", "05 494E464F3F"), "00110005A12143F5"},
        {deliver("07 D0 31D98C06", "00", info_in_7_bits), nullptr}, // the name "1234"
        {deliver("04 81 21BA", "00", info_in_7_bits), nullptr},
        {deliver("00 81", "00", info_in_7_bits), nullptr},
        {deliver(international, "00", "05 49A7F109"), nullptr},
        {deliver_text("no INFO"), nullptr},
    };
    for (const auto& [pdu, reply] : cases) {
        receive(pdu);
        if (reply)
            EXPECT_THAT(sent_within(5s), ElementsAre(testing::StartsWith(reply)));
        else
            EXPECT_THAT(sent_within(5s), IsEmpty()) << pdu;
    }
}

TEST_F(sms, each_reply_gets_three_attempts)
{
    start_settled();
    module.sms_result = "ERROR";
    receive(deliver_text("INFO"));
    receive(deliver("04 81 2143", "00", info_in_7_bits));
    const texts pdus = sent_within(40s);
    ASSERT_EQ(pdus.size(), 6u);
    EXPECT_EQ(std::count(pdus.begin(), pdus.end(), pdus[0]), 3);

    receive(deliver_text("INFO"));
    while (sent_within(100ms).empty()) {
    }
    module.sms_result = "OK";
    EXPECT_EQ(sent_within(20s).size(), 1u);
}

TEST_F(sms, a_send_ends_however_the_answers_are_cut_into_reads)
{
    start_settled({"@version=" + std::string(70, 'v')}); // its echo is longer than a line may be
    for (size_t size = 1; size <= 20; ++size) {
        serial_read_size = size;
        receive(deliver_text("INFO"));
        receive(deliver_text("INFO"));
        ASSERT_EQ(sent_within(12s).size(), 2u) << size << " bytes a read";
    }
}

TEST_F(sms, a_refusal_costs_an_attempt_and_does_not_hold_the_queue)
{
    start_settled();
    const auto announcements = [&] {
        return std::ranges::count_if(module.commands, [](const std::string& command) {
            return command.starts_with("AT+CMGS=");
        });
    };
    module.sms_result = "+CMS ERROR: 500";
    receive(deliver_text("INFO"));
    EXPECT_EQ(sent_within(14s).size(), 3u);

    module.sms_prompt = "+CMS ERROR: 310\r\n";
    receive(deliver_text("INFO"));
    run(14s);
    EXPECT_EQ(announcements(), 3);
    EXPECT_THAT(sent_within(0s), IsEmpty()) << "no PDU without a prompt";
}

TEST_F(sms, a_flood_of_questions_does_not_fill_the_queue)
{
    start_settled();
    for (int i = 0; i < 100; ++i)
        receive(deliver_text("INFO"));
    EXPECT_EQ(sent_within(60s).size(), 16u);
    receive(deliver_text("INFO"));
    EXPECT_EQ(sent_within(5s).size(), 1u);
}

TEST_F(sms, an_unanswered_send_holds_the_queue_for_55_seconds)
{
    start_settled();
    module.sms_result = "+CMGS: 1";
    receive(deliver_text("INFO"));
    while (sent_within(100ms).empty()) {
    }
    for (int second = 0; second < 54; ++second) {
        module_says("noise");
        run(1s);
    }
    EXPECT_THAT(module.commands, IsEmpty());
    run(3s);
    EXPECT_THAT(module.commands, Not(IsEmpty()));
}

TEST_F(sms, reset_and_reboot_need_the_password_and_never_log_it)
{
    write_file("/etc/syscfg.default", "FRESH=1\n");
    start_settled();
    for (const char* unset : {"# none", "ADMIN_PASSWORD="}) {
        configure({unset});
        for (const char* text : {"RESET", "RESET ", "REBOOT", "REBOOT "})
            receive(deliver_text(text));
    }
    configure({"ADMIN_PASSWORD=Sesame"});
    for (const char* text :
         {"RESET ", "RESET sesame", "RESET Sesame ", "RESETSesame", "reset Sesame", " RESET Sesame",
          "REBOOT Sesam", "REBOOT Sesame RESET"})
        receive(deliver_text(text));
    EXPECT_THAT(log(), Not(testing::ContainsRegex("reseting|rebooting")));

    receive(deliver_text("REBOOT Sesame"));
    EXPECT_THAT(log(), HasSubstr("rebooting..."));
    EXPECT_EQ(board.reboots, 0);
    EXPECT_EQ(getsyscfg("FRESH"), std::nullopt);

    press(1);
    run(29s);
    const monotonic_time before = clock.now();
    receive(deliver_text("RESET Sesame"));
    EXPECT_EQ(getsyscfg("FRESH"), "1");
    EXPECT_EQ(clock.now(), before) << "a keyed radio must not wait for the reset";
    EXPECT_THAT(log(), testing::AllOf(HasSubstr("SMS=[RESET x]"), Not(HasSubstr("esam"))));
}

TEST_F(sms, a_reset_pauses_the_modem_without_cutting_short_the_delay_before_it)
{
    write_file("/etc/syscfg.default", "");
    start_settled();
    gsm_modem& gsm = *root->gsm->modem;
    // The module needs each command's whole delay, and the reset its own pause after that.
    for (const auto& [delay, expected] : {std::pair{5s, "5000 NEXT"}, {1s, "2000 NEXT"}}) {
        configure({"ADMIN_PASSWORD=Sesame"});
        gsm_push_command(gsm, "FIRST", delay);
        gsm_push_command(gsm, "NEXT");
        texts sent;
        for (int time = 0, first = -1; time < 10000; time += 100, run(100ms)) {
            for (const std::string& command : take_at()) {
                if (command == "FIRST") {
                    first = time;
                    receive(deliver_text("RESET Sesame"));
                } else if (command == "NEXT") {
                    sent.push_back(format("%d NEXT", time - first));
                }
            }
        }
        EXPECT_THAT(sent, ElementsAre(expected)) << delay.count();
    }
}

} // namespace
} // namespace gw::test
