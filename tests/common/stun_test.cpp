#include "common/stun.h"

#include "common/inet.h"
#include "tests/support/hex.h"
#include "tests/support/manual_clock.h"
#include "tests/support/network.h"

#include <gmock/gmock.h>

namespace gw::test {
namespace {

const std::string id_digits = "000102030405060708090a0b0c0d0e0f";
constexpr stun_id id{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

byte_vector response_with(const std::string& attributes)
{
    const byte_vector body = hex(attributes);
    return join({hex(format("0101 %04zx", body.size()) + id_digits), body});
}

byte_vector encoded(const StunMsg& message, const StunText& password = {})
{
    byte_vector buffer(stun_max_message, 0xee);
    buffer.resize(stunEncodeMessage(message, buffer, password, false));
    return buffer;
}

TEST(stun, every_attribute_on_the_wire)
{
    const byte_vector wire = response_with("0001 0008 0001 9c40 c0000207"
                                           "0002 0008 0001 0001 0a000002"
                                           "0003 0004 00000006"
                                           "0004 0008 0001 0d96 0a000004"
                                           "0005 0008 0001 0d97 0a000005"
                                           "0006 0004 75736572"
                                           "0007 0004 70617373"
                                           "0009 0008 0000 04 14 6f6f7073"
                                           "000a 0004 0022 0023"
                                           "000b 0008 0001 000b 0a00000b"
                                           "0008 0014" +
                                           to_hex("hmac-not-implemented"));
    StunMsg message;
    ASSERT_TRUE(stunParseMessage(wire, message, true));
    EXPECT_EQ(message.header.type, stun_type::binding_response);
    EXPECT_EQ(message.header.id, id);
    EXPECT_EQ(message.mapped_address, (StunAddr{.port = 40000, .addr = 0xc0000207}));
    EXPECT_EQ(message.response_address, (StunAddr{.port = 1, .addr = 0x0a000002}));
    EXPECT_EQ(message.source_address, (StunAddr{.port = 3478, .addr = 0x0a000004}));
    EXPECT_EQ(message.changed_address, (StunAddr{.port = 3479, .addr = 0x0a000005}));
    EXPECT_EQ(message.reflected_from, (StunAddr{.port = 11, .addr = 0x0a00000b}));
    EXPECT_EQ(message.change_request, stun_change_ip | stun_change_port);
    EXPECT_EQ(message.username.value().value, "user");
    EXPECT_EQ(message.password.value().value, "pass");
    EXPECT_EQ(message.error_code.value().error_class * 100 + message.error_code->number, 420);
    EXPECT_EQ(message.error_code->reason, "oops");
    EXPECT_EQ(message.unknown_attributes, (StunUnknownList{0x22, 0x23}));
    EXPECT_EQ(text_of(message.message_integrity.value()), "hmac-not-implemented");

    EXPECT_EQ(encoded(message, {"key"}), wire);
    byte_vector too_small(wire.size() - 1);
    EXPECT_EQ(stunEncodeMessage(message, too_small, {"key"}, false), 0);
}

TEST(stun, binding_requests)
{
    StunMsg first;
    StunMsg second;
    stunBuildReqSimple(first, {}, false, false, 0);
    stunBuildReqSimple(second, {}, false, false, 0);
    EXPECT_NE(first.header.id, second.header.id);
    EXPECT_EQ(encoded(first), join({hex("0001 0008"), first.header.id, hex("0003 0004 00000000")}));

    stunBuildReqSimple(first, {"user"}, true, false, 0x11223344);
    EXPECT_EQ(encoded(first), join({hex("0001 0010 44332211"), byte_view{first.header.id}.last(12),
                                    hex("0003 0004 00000002 0006 0004 75736572")}));
}

TEST(stun, malformed_messages_are_refused_with_a_reason)
{
    const std::pair<byte_vector, std::string> cases[] = {
        {hex("0101 0000 00"), "Bad message\n"},
        {hex("0101 000c" + id_digits + "0003 0004 00000000"),
         "Message header length doesn't match message size: 12 - 28\n"},
        {response_with("0001 0009 0001 9c40 c0000207"),
         "claims attribute is larger than size of message (attribute type=1)\n"},
        {response_with("8022"),
         "claims attribute is larger than size of message (attribute type=8022)\n"},
        {response_with("0001 0008 0002 9c40 c0000207"),
         "ipv6 not supported\nproblem parsing MappedAaddress\n"},
        {response_with("0005 0008 000a 9c40 c0000207"),
         "bad address family: a\nproblem parsing ChangeAddress\n"},
        {response_with("0004 0004 0001 9c40"),
         "hdrlen wrong for Address\nproblem parsing SourceAddress\n"},
        {response_with("0003 0000"), "hdr length = 0 expecting 4\nIncorrect size for ChangRequest\n"
                                     "problem parsing ChangeRequest\n"},
        {response_with("0006 0003 616263"), "Bad length string 3\nproblem parsing Username\n"},
        {response_with("0007 0100" + std::string(512, '6')),
         "String is too large\nproblem parsing Password\n"},
        {response_with("0008 0004 00000000"),
         "MessageIntegrity must be 20 bytes\nproblem parsing MessageIntegrity\n"},
        {response_with("0009 0003 000004"), "problem parsing ErrorCode\n"},
        {response_with("0009 0104" + std::string(520, '6')),
         "head on Error too large\nproblem parsing ErrorCode\n"},
        {response_with("000a 0014" + std::string(40, '1')), "problem parsing UnknownAttribute\n"},
        {response_with("0022 0000"), ""},
    };
    for (const auto& [wire, printed] : cases) {
        StunMsg message;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(stunParseMessage(wire, message, false));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), printed);
    }
}

// A port that carries RTP tells STUN from it by the header alone (RFC 3489, 11.1).
TEST(stun, a_header_is_known_by_its_type_and_length)
{
    const std::pair<std::string, bool> cases[] = {
        {"0001 0000" + id_digits, true},
        {"0112 0004" + id_digits + "00000000", true},
        {"0101 000c" + id_digits + "0001 0008 0001 9c40 c0000207", true},
        {"0101 0000" + id_digits + "00000000", false},
        {"0101 0008" + id_digits + "00000000", false},
        {"0003 0000" + id_digits, false},
        {"8008 0000" + id_digits, false},
        {"0101 0000 0001020304", false},
    };
    for (const auto& [digits, is_stun] : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(stun_has_header(hex(digits)), is_stun) << digits;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
}

TEST(stun, only_the_response_to_our_request_gives_a_mapped_address)
{
    StunMsg message;
    ASSERT_TRUE(stunParseMessage(response_with("8022 0004 74657374 0001 0008 0001 9c40 c0000207"),
                                 message, false));
    EXPECT_EQ(endpoint_text(stun_mapped_address(message, id).value()), "192.0.2.7:40000");
    EXPECT_FALSE(stun_mapped_address(message, stun_id{}));
    message.header.type = stun_type::binding_error_response;
    EXPECT_FALSE(stun_mapped_address(message, id));
    ASSERT_TRUE(stunParseMessage(response_with(""), message, false));
    EXPECT_FALSE(stun_mapped_address(message, id));
}

TEST(stun, short_term_credentials)
{
    const manual_clock clock; // at 0x67752e40 seconds
    StunText username;
    StunText password;
    stunGetUserNameAndPassword({.addr = 0x0a000001}, username, password);
    EXPECT_EQ(password.value, "686d61632d6e6f742d696d706c656d656e746564");
    EXPECT_THAT(username.value,
                testing::MatchesRegex("0a000001:[0-9a-f]{8}:67752e40:" + password.value));
}

TEST(stun, server_names)
{
    const std::pair<const char*, uint16_t> cases[] = {
        {"127.0.0.1", 3478},      {"127.0.0.1:1024", 1024},    {"127.0.0.1:12x", 3478},
        {"127.0.0.1:80", 0xffff}, {"127.0.0.1:65535", 0xffff}, {"127.0.0.1:99999999999999", 0xffff},
    };
    for (const auto& [text, port] : cases) {
        StunAddr address;
        EXPECT_EQ(stunParseServerName(text, address), port != 0xffff) << text;
        EXPECT_EQ(address.port, port) << text;
        EXPECT_EQ(address.addr, port != 0xffff ? INADDR_LOOPBACK : 0) << text;
    }
}

} // namespace
} // namespace gw::test
