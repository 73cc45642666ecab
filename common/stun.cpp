#include "common/stun.h"

#include "common/inet.h"
#include "platform/clock.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace gw {
namespace {

enum class attribute : uint16_t {
    mapped_address = 1,
    response_address = 2,
    change_request = 3,
    source_address = 4,
    changed_address = 5,
    username = 6,
    password = 7,
    message_integrity = 8,
    error_code = 9,
    unknown_attributes = 10,
    reflected_from = 11,
    first_optional = 0x8000, // from here on a receiver may skip what it does not know
};

constexpr size_t header_size = 20;
constexpr size_t address_size = 8;
constexpr size_t max_text = 255;
constexpr size_t error_head_size = 4;
constexpr size_t max_unknown_attributes = 8;

[[gnu::format(printf, 2, 3)]] void trace(bool verbose, const char* pattern, ...)
{
    if (!verbose)
        return;
    va_list arguments;
    va_start(arguments, pattern);
    std::vprintf(pattern, arguments);
    va_end(arguments);
}

void trace_address(bool verbose, const char* label, const StunAddr& address)
{
    if (!verbose)
        return;
    std::printf("%s", label);
    printStunAddress4(address.port, address.addr);
}

std::optional<StunAddr> stunParseAddressAttr(byte_view value)
{
    if (value.size() != address_size) {
        std::printf("hdrlen wrong for Address\n");
        return std::nullopt;
    }
    byte_reader in{value};
    const StunAddr address{in.u8(), stun_family{in.u8()}, in.be16(), in.be32()};
    if (address.family == stun_family::ipv4)
        return address;
    if (address.family == stun_family::ipv6)
        std::printf("ipv6 not supported\n");
    else
        std::printf("bad address family: %x\n", static_cast<unsigned>(address.family));
    return std::nullopt;
}

std::optional<uint32_t> stunParseChangeRequestAttr(byte_view value)
{
    if (value.size() == 4)
        return byte_reader{value}.be32();
    std::printf("hdr length = %d expecting %d\n", static_cast<int>(value.size()), 4);
    std::printf("Incorrect size for ChangRequest\n");
    return std::nullopt;
}

std::optional<StunText> stunParseStringAttr(byte_view value)
{
    if (value.size() > max_text)
        std::printf("String is too large\n");
    else if (value.size() % 4 != 0)
        std::printf("Bad length string %d\n", static_cast<int>(value.size()));
    else
        return StunText{std::string{text_of(value)}};
    return std::nullopt;
}

std::optional<stun_hmac> stunParseIntegrityAttr(byte_view value)
{
    stun_hmac hmac;
    if (value.size() != hmac.size()) {
        std::printf("MessageIntegrity must be 20 bytes\n");
        return std::nullopt;
    }
    std::copy(value.begin(), value.end(), hmac.begin());
    return hmac;
}

std::optional<StunErr> stunParseErrorAttr(byte_view value)
{
    if (value.size() > error_head_size + max_text) {
        std::printf("head on Error too large\n");
        return std::nullopt;
    }
    byte_reader in{value};
    in.skip(2);
    StunErr error{in.u8(), in.u8(), std::string{text_of(in.rest())}};
    if (!in.ok())
        return std::nullopt;
    return error;
}

std::optional<StunUnknownList> stunParseUnknownAttr(byte_view value)
{
    if (value.size() % 4 != 0 || value.size() > 2 * max_unknown_attributes)
        return std::nullopt;
    StunUnknownList types;
    for (byte_reader in{value}; in.remaining() > 0;)
        types.push_back(in.be16());
    return types;
}

template <typename Value>
bool take(std::optional<Value>& field, std::optional<Value> parsed, const char* name)
{
    field = std::move(parsed);
    if (!field)
        std::printf("problem parsing %s\n", name);
    return field.has_value();
}

bool parse_attribute(attribute type, byte_view value, StunMsg& message, bool verbose)
{
    const auto take_address = [&](std::optional<StunAddr>& field, const char* name,
                                  const char* label) {
        if (take(field, stunParseAddressAttr(value), name))
            trace_address(verbose, label, *field);
        return field.has_value();
    };

    switch (type) {
    case attribute::mapped_address:
        return take_address(message.mapped_address, "MappedAaddress", "mappedAddress is ");
    case attribute::response_address:
        return take_address(message.response_address, "ResponseAddress", "responseAddress is ");
    case attribute::source_address:
        return take_address(message.source_address, "SourceAddress", "sourceAddress is ");
    case attribute::changed_address:
        return take_address(message.changed_address, "ChangeAddress", "changedAddress is ");
    case attribute::reflected_from:
        return take(message.reflected_from, stunParseAddressAttr(value), "ReflectedFrom");
    case attribute::change_request:
        if (take(message.change_request, stunParseChangeRequestAttr(value), "ChangeRequest"))
            trace(verbose, "ChangeRequest = %x\n", *message.change_request);
        return message.change_request.has_value();
    case attribute::username:
        if (take(message.username, stunParseStringAttr(value), "Username"))
            trace(verbose, "Username = %s\n", message.username->value.c_str());
        return message.username.has_value();
    case attribute::password:
        return take(message.password, stunParseStringAttr(value), "Password");
    case attribute::message_integrity:
        return take(message.message_integrity, stunParseIntegrityAttr(value), "MessageIntegrity");
    case attribute::error_code:
        if (take(message.error_code, stunParseErrorAttr(value), "ErrorCode"))
            trace(verbose, "Error = %d %d %s\n", message.error_code->error_class,
                  message.error_code->number, message.error_code->reason.c_str());
        return message.error_code.has_value();
    case attribute::unknown_attributes:
        return take(message.unknown_attributes, stunParseUnknownAttr(value), "UnknownAttribute");
    default:
        if (type >= attribute::first_optional)
            return true;
        trace(verbose, "Unknown attribute: %x\n", static_cast<unsigned>(type));
        return false;
    }
}

byte_writer& stunPut16(byte_writer& out, uint16_t value)
{
    out.be16(value);
    return out;
}

byte_writer& stunPut32(byte_writer& out, uint32_t value)
{
    out.be32(value);
    return out;
}

byte_writer& stunPutBytes(byte_writer& out, byte_view bytes)
{
    out.bytes(bytes);
    return out;
}

byte_writer& put_attribute(byte_writer& out, attribute type, size_t length)
{
    return stunPut16(stunPut16(out, static_cast<uint16_t>(type)), static_cast<uint16_t>(length));
}

void stunEncodeAddressAttr(byte_writer& out, attribute type, const StunAddr& address)
{
    put_attribute(out, type, address_size).u8(address.pad);
    out.u8(static_cast<uint8_t>(stun_family::ipv4));
    stunPut32(stunPut16(out, address.port), address.addr);
}

void stunEncodeChangeRequestAttr(byte_writer& out, uint32_t flags)
{
    stunPut32(put_attribute(out, attribute::change_request, 4), flags);
}

void stunEncodeStringAttr(byte_writer& out, attribute type, const StunText& text)
{
    stun_require(text.sizeValue() % 4 == 0, "patr->sizeValue % 4 == 0");
    stunPutBytes(put_attribute(out, type, text.sizeValue()), bytes_of(text.value));
}

void stunEncodeErrorAttr(byte_writer& out, const StunErr& error)
{
    stunPut16(put_attribute(out, attribute::error_code, error_head_size + error.reason.size()), 0);
    out.u8(error.error_class);
    out.u8(error.number);
    stunPutBytes(out, bytes_of(error.reason));
}

void stunEncodeUnknownAttr(byte_writer& out, const StunUnknownList& types)
{
    put_attribute(out, attribute::unknown_attributes, 2 * types.size());
    for (const uint16_t type : types)
        stunPut16(out, type);
}

void stunEncodeIntegrityAttr(byte_writer& out, const stun_hmac& hmac)
{
    stunPutBytes(put_attribute(out, attribute::message_integrity, hmac.size()), hmac);
}

void encode_attributes(const StunMsg& message, byte_writer& out, bool verbose)
{
    const auto put_address = [&](attribute type, const std::optional<StunAddr>& address,
                                 const char* label) {
        if (!address)
            return;
        trace_address(verbose, label, *address);
        stunEncodeAddressAttr(out, type, *address);
    };

    put_address(attribute::mapped_address, message.mapped_address, "mappedAddress is ");
    put_address(attribute::response_address, message.response_address, "reponseAddress is ");
    if (message.change_request) {
        trace(verbose, "Encoding ChangeRequest: %x\n", *message.change_request);
        stunEncodeChangeRequestAttr(out, *message.change_request);
    }
    put_address(attribute::source_address, message.source_address, "sourceAddress is ");
    put_address(attribute::changed_address, message.changed_address, "changedAddress is ");
    if (message.username) {
        trace(verbose, "Encoding Username: %s\n", message.username->value.c_str());
        stunEncodeStringAttr(out, attribute::username, *message.username);
    }
    if (message.password)
        stunEncodeStringAttr(out, attribute::password, *message.password);
    if (const auto& error = message.error_code) {
        trace(verbose, "Encoding ErrorCode: class=%d number=%d reason=%s\n", error->error_class,
              error->number, error->reason.c_str());
        stunEncodeErrorAttr(out, *error);
    }
    if (message.unknown_attributes) {
        trace(verbose, "Encoding UnknownAttribute: ???\n");
        stunEncodeUnknownAttr(out, *message.unknown_attributes);
    }
    put_address(attribute::reflected_from, message.reflected_from, "reflectedFrom is ");
}

} // namespace

bool stun_has_header(byte_view datagram)
{
    byte_reader in{datagram};
    const auto type = stun_type{in.be16()};
    const uint16_t length = in.be16();
    in.bytes(sizeof(stun_id));
    const bool known = type == stun_type::binding_request || type == stun_type::binding_response ||
                       type == stun_type::binding_error_response ||
                       type == stun_type::shared_secret_request ||
                       type == stun_type::shared_secret_response ||
                       type == stun_type::shared_secret_error_response;
    return in.ok() && known && length == in.remaining();
}

bool stunParseMessage(byte_view bytes, StunMsg& message, bool verbose)
{
    trace(verbose, "Received stun message: %d bytes\n", static_cast<int>(bytes.size()));
    message = {};
    if (bytes.size() < header_size) {
        std::printf("Bad message\n");
        return false;
    }

    byte_reader in{bytes};
    message.header.type = stun_type{in.be16()};
    message.header.length = in.be16();
    for (uint8_t& byte : message.header.id)
        byte = in.u8();
    if (message.header.length != in.remaining()) {
        std::printf("Message header length doesn't match message size: %d - %d\n",
                    message.header.length, static_cast<int>(bytes.size()));
        return false;
    }

    while (in.remaining() > 0) {
        const uint16_t type = in.be16();
        const byte_view value = in.bytes(in.be16());
        if (!in.ok()) {
            std::printf("claims attribute is larger than size of message (attribute type=%x)\n",
                        type);
            return false;
        }
        if (!parse_attribute(attribute{type}, value, message, verbose))
            return false;
    }
    return true;
}

size_t stunEncodeMessage(const StunMsg& message, byte_span buffer, const StunText& password,
                         bool verbose)
{
    stun_require(buffer.size() >= header_size, "bufLen >= sizeof(StunMsgHdr)");
    byte_writer out{buffer};
    stunPut16(out, static_cast<uint16_t>(message.header.type));
    byte_writer length_field{out.reserve(2)};
    stunPutBytes(out, message.header.id);

    trace(verbose, "Encoding stun message: \n");
    encode_attributes(message, out, verbose);
    if (password.sizeValue() > 0)
        stunEncodeIntegrityAttr(out, stunHmacStub(out.written(), password.value));
    trace(verbose, "\n");

    stunPut16(length_field, static_cast<uint16_t>(out.size() - header_size));
    return out.ok() ? out.size() : 0;
}

void stunBuildReqSimple(StunMsg& message, const StunText& username, bool change_port,
                        bool change_ip, uint32_t id)
{
    message = {.header = {.type = stun_type::binding_request, .id = stun_random_id()}};
    if (id != 0)
        byte_writer{message.header.id}.le32(id);
    message.change_request =
        (change_port ? stun_change_port : 0) | (change_ip ? stun_change_ip : 0);
    if (username.sizeValue() > 0)
        message.username = username;
}

std::optional<sockaddr_in> stun_mapped_address(const StunMsg& message, const stun_id& request)
{
    if (message.header.type != stun_type::binding_response || message.header.id != request ||
        !message.mapped_address)
        return std::nullopt;
    return make_address(message.mapped_address->addr, message.mapped_address->port);
}

uint32_t stunRand()
{
    static std::mt19937 generator{static_cast<uint32_t>(stunGetSystemTimeSecs() % 1'000'000'000)};
    return static_cast<uint32_t>(generator());
}

stun_id stun_random_id()
{
    stun_id id;
    for (byte_writer out{id}; out.remaining() > 0;)
        out.le32(stunRand());
    return id;
}

uint64_t stunGetSystemTimeSecs()
{
    return static_cast<uint64_t>(platform::wall_now().time_since_epoch() / 1s);
}

stun_hmac stunHmacStub(byte_view, std::string_view)
{
    stun_hmac hmac;
    byte_writer{hmac}.text("hmac-not-implemented");
    return hmac;
}

void stun_require(bool holds, const char* condition)
{
    if (holds)
        return;
    std::fprintf(stderr, "stun: Assertion `%s' failed.\n", condition);
    std::abort();
}

void printStunAddress4(uint16_t port, uint32_t address)
{
    std::printf("%s\n", endpoint_text(make_address(address, port)).c_str());
}

} // namespace gw
