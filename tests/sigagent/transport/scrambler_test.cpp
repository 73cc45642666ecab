#include "tests/sigagent/support/agent_rig.h"
#include "tests/support/hex.h"
#include "tests/support/scrambler_settings.h"

#include <gmock/gmock.h>

namespace gw::test {
namespace {

using namespace std::string_literals;

const std::string vos_clear = "SIP/2.0 200 OK\r\nt:<sip:200@x>\r\n\r\n";
const std::string vos_payload =
    "b8d627ae851afa5295297a0828fd4f9f796770553b6741ac4ab255946aa65a338a";

struct sip_scramblers : testing::Test, agent_rig {
    sip_scramblers() { configure_scramblers(); }

    int begin(texts options)
    {
        options.insert(options.end(), {"-s", peer.address(), "-u", "200", "-p", "Key"});
        return init(options);
    }

    // As it leaves the SIP socket.
    byte_vector sent(const std::string& clear)
    {
        msg_send(*agent, clear, {"127.0.0.1", far.port()});
        settle();
        return to_vector(bytes_of(far.receive().value_or("nothing")));
    }

    std::string received(byte_vector wire)
    {
        const auto clear = descramble_datagram(*agent, wire);
        return clear ? std::string{text_of(*clear)} : "dropped";
    }

    udp_peer far;
};

TEST_F(sip_scramblers, give_and_take_these_bytes)
{
    const struct {
        texts options;
        std::string clear;
        std::string wire;
    } cases[] = {
        {{"--fast-crypt"}, "abcdef", "f281afe77c1b0cc0"},
        {{"--fast-crypt"}, "abcdefg", "f0fc54443223ade7 99ac059d1692a5ba"},
        {{"--fast-crypt"}, "\r\n", "0d0a"},
        {{"--rc4-crypt", "--rc4-key", "Key"}, "Plaintext", "bbf316e8d940af0ad3"},
        {{"--et263-crypt", "--et263-crypt-type", "9"}, "0123456789", "3637 3435 3233 3031 3839"},
        {{"--et263-crypt", "--et263-crypt-type", "4", "--et263-crypt-dep", "5"},
         "012345",
         "3130 3332 3435"},
        {{"--vos-crypt"}, vos_clear, "4b53 0000 0001 0026 00 03 323030" + vos_payload},
        {{"--vos-crypt"}, "\r\n\0"s, "0d0a00"},
        {{"--n2c-crypt"}, "abcde", "0001 0005 6465666768"},
        {{"--ecm-crypt"}, "abcdef", "2f1606776356"},
    };
    for (const auto& [options, clear, wire] : cases) {
        SCOPED_TRACE(options.front() + " " + wire);
        ASSERT_EQ(begin(options), 0);
        EXPECT_EQ(sent(clear), hex(wire));
        EXPECT_EQ(received(hex(wire)), clear);
    }
}

TEST_F(sip_scramblers, avs_names_its_random_row_and_factor)
{
    ASSERT_EQ(begin({"--avs-crypt"}), 0);
    EXPECT_EQ(received(hex("02 10 3036 535157")), "abc");

    byte_vector wire = sent("abc");
    ASSERT_EQ(wire.size(), 7U);
    for (size_t i = 2; i < wire.size(); ++i)
        wire[i] = static_cast<uint8_t>(wire[i] ^ (wire[0] * 16U + i - 2) ^ wire[1]);
    EXPECT_EQ(to_hex(text_of(wire).substr(2)), "0007616263");
}

TEST_F(sip_scramblers, a_datagram_whose_lengths_do_not_agree_stays_as_it_is)
{
    const std::pair<const char*, std::string> cases[] = {
        {"--vos-crypt", "4b53 0000 0001 0027 00 03 323030" + vos_payload},
        {"--vos-crypt", "4b53 0000 0001 0026 00 03 393939" + vos_payload}, // not our number
        {"--vos-crypt", "4b53 0000 0001 0005 00 ff 323030"},
        {"--vos-crypt", "4b53 0000 0001 0000"},
        {"--avs-crypt", "02 10 3036 53515700"},
        {"--avs-crypt", "02 10 3035"},
        {"--n2c-crypt", "0001 0004 64656667"},
        {"--n2c-crypt", "0001 ffff 6465666768"},
        {"--fast-crypt", "01020304050607"},
    };
    for (const auto& [option, wire] : cases) {
        ASSERT_EQ(begin({option}), 0);
        EXPECT_EQ(received(hex(wire)), text_of(hex(wire))) << option << " " << wire;
    }
    EXPECT_EQ(received(byte_vector(20)), "dropped");
}

TEST_F(sip_scramblers, sending_and_receiving_each_prefer_another_when_two_are_on)
{
    ASSERT_EQ(begin({"--ecm-crypt", "--fast-crypt"}), 0);
    EXPECT_EQ(sent("abcdef"), hex("f281afe77c1b0cc0"));
    EXPECT_EQ(received(hex("2f1606776356")), "abcdef");
}

TEST_F(sip_scramblers, each_carries_a_registration_both_ways)
{
    for (const char* name : {"fast", "rc4", "et263", "vos", "avs", "n2c", "ecm"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(
            init({format("--%s-crypt", name), "-s", endpoint_text(far.address()), "-u", "200"}), 0);
        run_for(100ms);
        const std::string wire = far.receive().value_or("");
        EXPECT_FALSE(wire.starts_with("REGISTER"));
        const std::string request = received(to_vector(bytes_of(wire)));
        ASSERT_TRUE(request.starts_with("REGISTER"));

        byte_vector reply =
            to_vector(bytes_of("SIP/2.0 200 OK" + request.substr(request.find("\r\n"))));
        scramble_datagram(*agent, reply);
        far.send(loopback(sip_port), text_of(reply));
        settle();
        EXPECT_EQ(klist_first(klist_first(agent->phone.groups)->aliases)->state,
                  sigagent::registration::registered);
    }
}

TEST_F(sip_scramblers, start_up_fails_and_names_the_setting_that_a_scrambler_lacks)
{
    write_file("/etc/syscfg", "N2C_CRYPT_MAP=00\n");
    const std::pair<const char*, const char*> cases[] = {{"--fast-crypt", "FAST_CRYPT_KEY"},
                                                         {"--avs-crypt", "AVS_CRYPT_TABLE"},
                                                         {"--n2c-crypt", "N2C_CRYPT_MAP"},
                                                         {"--ecm-crypt", "ECM_CRYPT_KEY"}};
    for (const auto& [option, setting] : cases) {
        testing::internal::CaptureStderr();
        const int result = begin({option});
        EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr(setting));
        EXPECT_EQ(result, -1);
    }

    configure({"ECM_CRYPT_KEY=", "ECM_CRYPT_DEFAULT_KEY=fallback"});
    ASSERT_EQ(begin({"--ecm-crypt"}), 0);
    EXPECT_EQ(sent("abcdef"), hex("224555246757"));
}

} // namespace
} // namespace gw::test
