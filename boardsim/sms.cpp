#include "boardsim/sms.h"

#include "common/text.h"

#include <iconv.h>

#include <ctime>

namespace gw::boardsim {
namespace {

constexpr std::string_view service_centre = "+15550100000";
constexpr size_t max_digits = 20;
constexpr size_t max_user_data = 140;
constexpr size_t max_pdu = 176;

constexpr uint8_t address_type_mark = 0x80;
constexpr uint8_t filler = 0x0f;

// The first octet.
constexpr uint8_t last_deliver = 0x04;
constexpr uint8_t message_type_bits = 0x03;
constexpr uint8_t submit = 0x01;
constexpr uint8_t has_header = 0x40;
constexpr size_t validity_sizes[] = {0, 7, 1, 7}; // by bits 3 and 4

enum class alphabet : uint8_t { seven_bit = 0x00, eight_bit = 0x04, ucs2 = 0x08 };

std::optional<std::string> convert(std::string text, const char* from, const char* to)
{
    std::string result(2 * text.size(), '\0');
    char* in = text.data();
    char* out = result.data();
    size_t in_left = text.size();
    size_t out_left = result.size();
    iconv_t converter = iconv_open(to, from);
    iconv(converter, &in, &in_left, &out, &out_left);
    iconv_close(converter);
    if (in_left > 0)
        return std::nullopt;
    result.resize(result.size() - out_left);
    return result;
}

// 3GPP TS 23.038, 6.2.1
bool same_in_gsm_alphabet(char c)
{
    return (c >= ' ' && c <= 'Z' && c != '$' && c != '@') || (c >= 'a' && c <= 'z');
}

size_t octets_for_septets(size_t count)
{
    return (7 * count + 7) / 8;
}

std::string pack_septets(std::string_view text)
{
    byte_vector packed(octets_for_septets(text.size()));
    for (size_t bit = 0; bit < 7 * text.size(); ++bit)
        packed[bit / 8] |= static_cast<uint8_t>((text[bit / 7] >> bit % 7 & 1) << bit % 8);
    return std::string{text_of(packed)};
}

std::string unpack_septets(byte_view packed, size_t count)
{
    byte_vector text(count);
    for (size_t bit = 0; bit < 7 * count; ++bit)
        text[bit / 7] |= static_cast<uint8_t>((packed[bit / 8] >> bit % 8 & 1) << bit % 7);
    return std::string{text_of(text)};
}

void put_digits(byte_writer& out, std::string_view digits)
{
    for (size_t i = 0; i < digits.size(); i += 2) {
        const int second = i + 1 < digits.size() ? digits[i + 1] - '0' : filler;
        out.u8(static_cast<uint8_t>(second << 4 | (digits[i] - '0')));
    }
}

std::string_view digits_of(std::string_view number)
{
    return number.substr(number.starts_with('+') ? 1 : 0);
}

void put_number(byte_writer& out, std::string_view number)
{
    out.u8(number.starts_with('+') ? international_number : unknown_number);
    put_digits(out, digits_of(number));
}

std::optional<std::string> take_number(byte_reader& in)
{
    const size_t count = in.u8();
    const uint8_t type = in.u8();
    std::string digits = to_hex(in.text((count + 1) / 2));
    for (size_t i = 0; i < digits.size(); i += 2)
        std::swap(digits[i], digits[i + 1]);
    if (count % 2 == 1 && digits.ends_with('f'))
        digits.pop_back();
    if (!(type & address_type_mark) || digits.size() != count || !is_phone_number(digits))
        return std::nullopt;
    return type == international_number ? "+" + digits : digits;
}

void put_time(byte_writer& out, std::chrono::sys_seconds time)
{
    const std::time_t seconds = time.time_since_epoch().count();
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    put_digits(out, format("%02d%02d%02d%02d%02d%02d00", utc.tm_year % 100, utc.tm_mon + 1,
                           utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec));
}

// `length` counts septets or octets, as the alphabet has it, and includes the header.
std::optional<std::string> decode_text(alphabet coding, size_t length, byte_view data,
                                       bool with_header)
{
    const bool septets = coding == alphabet::seven_bit;
    const size_t header = with_header ? byte_reader{data}.u8() + size_t{1} : 0;
    const size_t start = septets ? (8 * header + 6) / 7 : header;
    if (data.size() > max_user_data || start > length ||
        data.size() != (septets ? octets_for_septets(length) : length))
        return std::nullopt;

    if (septets)
        return unpack_septets(data, length).substr(start);
    std::string text{text_of(data.subspan(start))};
    if (coding == alphabet::ucs2)
        return convert(std::move(text), "UTF-16BE", "UTF-8");
    if (coding == alphabet::eight_bit)
        return text;
    return std::nullopt;
}

} // namespace

bool is_phone_number(std::string_view text)
{
    const std::string_view digits = digits_of(text);
    return !digits.empty() && digits.size() <= max_digits && std::ranges::all_of(digits, is_digit);
}

std::optional<byte_vector> encode_deliver(std::string_view sender, std::string_view text,
                                          std::chrono::sys_seconds sent)
{
    const bool septets = std::ranges::all_of(text, same_in_gsm_alphabet);
    const std::optional<std::string> data =
        septets ? pack_septets(text) : convert(std::string{text}, "UTF-8", "UTF-16BE");
    if (!is_phone_number(sender) || !data || data->size() > max_user_data)
        return std::nullopt;

    byte_vector pdu(max_pdu);
    byte_writer out{pdu};
    out.u8(static_cast<uint8_t>(1 + (digits_of(service_centre).size() + 1) / 2));
    put_number(out, service_centre);
    out.u8(last_deliver);
    out.u8(static_cast<uint8_t>(digits_of(sender).size()));
    put_number(out, sender);
    out.u8(0); // protocol identifier
    out.u8(static_cast<uint8_t>(septets ? alphabet::seven_bit : alphabet::ucs2));
    put_time(out, sent);
    out.u8(static_cast<uint8_t>(septets ? text.size() : data->size()));
    out.text(*data);
    pdu.resize(out.size());
    return pdu;
}

std::optional<submitted_sms> decode_submit(byte_view pdu)
{
    byte_reader in{pdu};
    in.skip(in.u8()); // service centre
    const uint8_t first = in.u8();
    in.skip(1); // message reference
    const std::optional<std::string> number = take_number(in);
    in.skip(1); // protocol identifier
    const alphabet coding{in.u8()};
    in.skip(validity_sizes[first / 8 % 4]);
    const size_t length = in.u8();
    const std::optional<std::string> text =
        decode_text(coding, length, in.rest(), first & has_header);
    if (!in.ok() || (first & message_type_bits) != submit || !number || !text)
        return std::nullopt;
    return submitted_sms{*number, *text};
}

size_t tpdu_length(byte_view pdu)
{
    byte_reader in{pdu};
    in.skip(in.u8());
    return in.remaining();
}

} // namespace gw::boardsim
