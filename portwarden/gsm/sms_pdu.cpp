#include "portwarden/gsm/sms_pdu.h"

#include "common/text.h"
#include "portwarden/gsm/sms_text.h"

namespace gw::portwarden {
namespace {

// The first octet.
constexpr uint8_t message_type_mask = 0x03;
constexpr uint8_t sms_deliver = 0x00;
constexpr uint8_t submit_with_validity = 0x11;
constexpr uint8_t submit_with_header = 0x41;

// The type of an address.
constexpr uint8_t address_international = 0x91;
constexpr uint8_t address_national = 0xa1;
constexpr uint8_t number_type_mask = 0x70;
constexpr uint8_t number_type_international = 0x10;
constexpr uint8_t number_type_alphanumeric = 0x50;
constexpr size_t max_address_digits = 20;

constexpr uint8_t dcs_bit7 = 0x00;
constexpr uint8_t dcs_ucs2 = 0x08;

constexpr size_t max_pdu_size = 1500;
constexpr size_t max_user_data = 140;
constexpr size_t max_text_length = 220;
constexpr size_t time_stamp_size = 7;
constexpr unsigned zone_is_negative = 0x80;

// A concatenated message: the header's length, and its one element up to the reference number.
constexpr uint8_t concatenation_header[] = {0x05, 0x00, 0x03};
constexpr size_t header_size = 6;
constexpr size_t header_septets = 7;
constexpr unsigned header_fill_bits = 1;
constexpr size_t octets_per_part = 134;
constexpr size_t septets_per_part = 153;

// Semi-octets are kept low one first.
std::string swap_semi_octets(byte_view octets)
{
    std::string swapped;
    for (const uint8_t octet : octets)
        swapped += static_cast<char>(octet << 4 | octet >> 4);
    return swapped;
}

bool write_address(byte_writer& out, std::string_view number)
{
    const bool international = number.starts_with('+');
    const std::string digits{number.substr(international ? 1 : 0)};
    const auto octets = from_hex(digits.size() % 2 == 0 ? digits : digits + 'F');
    if (!octets || digits.empty() || digits.size() > max_address_digits)
        return false;
    out.u8(static_cast<uint8_t>(digits.size()));
    out.u8(international ? address_international : address_national);
    out.text(swap_semi_octets(bytes_of(*octets)));
    return true;
}

// `length` counts septets in a bit7 message, and octets in any other.
byte_vector build_submit(uint8_t first_octet, std::string_view number, sms_kind kind, size_t length,
                         byte_view user_data)
{
    uint8_t buffer[max_pdu_size];
    byte_writer out{buffer};
    out.u8(0); // the SIM's service centre
    out.u8(first_octet);
    out.u8(0); // TP-MR
    if (!write_address(out, number))
        return {};
    out.u8(0); // TP-PID
    out.u8(kind == sms_kind::bit7 ? dcs_bit7 : dcs_ucs2);
    if (first_octet == submit_with_validity)
        out.u8(0); // five minutes
    out.u8(static_cast<uint8_t>(length));
    out.bytes(user_data);
    return {buffer, buffer + out.size()};
}

// Bad UTF-8 cuts the text there.
std::string payload_of(std::string_view text, sms_kind kind)
{
    if (kind != sms_kind::utf8)
        return std::string{text};
    byte_vector ucs2(2 * text.size());
    byte_writer out{ucs2};
    utf8toucs2(text, out);
    return std::string{text_of(out.written())};
}

bool read_sender(byte_reader& in, decoded_sms& sms)
{
    const size_t digits = in.u8();
    const unsigned number_type = in.u8() & number_type_mask;
    const byte_view octets = in.bytes((digits + 1) / 2);
    if (number_type == number_type_alphanumeric) {
        sms.sender = bit7toascii(octets, digits * 4 / 7);
    } else {
        std::string number = to_hex(swap_semi_octets(octets)).substr(0, digits);
        if (number.ends_with('f'))
            number.pop_back();
        sms.sender_is_number =
            !number.empty() && std::all_of(number.begin(), number.end(), is_digit);
        sms.sender = number_type == number_type_international ? '+' + number : number;
    }
    return digits <= max_address_digits;
}

std::string read_time_stamp(byte_reader& in)
{
    const std::string swapped = swap_semi_octets(in.bytes(time_stamp_size));
    if (!in.ok())
        return {};
    const byte_view field = bytes_of(swapped);
    const unsigned zone = field[6];
    const auto quarters = static_cast<int>((zone >> 4 & 0x07) * 10 + (zone & 0x0f));
    return format("20%.2x-%.2x-%.2x %.2x:%.2x:%.2x %c%.2d", field[0], field[1], field[2], field[3],
                  field[4], field[5], zone & zone_is_negative ? '-' : '+', quarters);
}

bool read_text(byte_reader& in, decoded_sms& sms)
{
    const size_t length = in.u8();
    const byte_view data = in.bytes(sms.dcs == dcs_bit7 ? packed_size(length) : length);
    if (sms.dcs == dcs_bit7)
        sms.text = bit7toascii(data, length);
    else if (sms.dcs == dcs_ucs2)
        sms.text = ucs2toutf8(data);
    else
        sms.text = text_of(data);
    sms.text.resize(std::min(sms.text.size(), max_text_length));
    return data.size() <= max_user_data && (sms.dcs != dcs_ucs2 || length % 2 == 0);
}

bool read_deliver(byte_reader& in, decoded_sms& sms)
{
    byte_reader service_centre{in.bytes(in.u8())};
    sms.smsc_address_type = service_centre.u8();
    sms.first_octet = in.u8();
    if ((sms.first_octet & message_type_mask) != sms_deliver || !read_sender(in, sms))
        return false;
    sms.pid = in.u8();
    sms.dcs = in.u8();
    sms.time_stamp = read_time_stamp(in);
    return read_text(in, sms) && in.ok();
}

} // namespace

byte_vector pdu_encode(std::string_view text, std::string_view number, sms_kind kind)
{
    const std::string data = payload_of(text, kind).substr(0, max_user_data);
    const size_t length = kind == sms_kind::bit7 ? data.size() * 8 / 7 : data.size();
    return build_submit(submit_with_validity, number, kind, length, bytes_of(data));
}

byte_vector pdu_udh_encode(std::string_view text, std::string_view number, sms_kind kind,
                           uint8_t reference, size_t part)
{
    const bool bit7 = kind == sms_kind::bit7;
    const std::string whole = payload_of(text, kind);
    const size_t part_size = bit7 ? septets_per_part : octets_per_part;
    const size_t parts = (whole.size() + part_size - 1) / part_size;
    if (part < 1 || part > parts || parts > UINT8_MAX)
        return {};
    const std::string piece = whole.substr((part - 1) * part_size, part_size);

    uint8_t user_data[max_user_data];
    byte_writer out{user_data};
    out.bytes(concatenation_header);
    out.u8(reference);
    out.u8(static_cast<uint8_t>(parts));
    out.u8(static_cast<uint8_t>(part));
    if (bit7)
        out.bytes(asciitobit7(piece, header_fill_bits));
    else
        out.text(piece);
    const size_t length = (bit7 ? header_septets : header_size) + piece.size();
    return build_submit(submit_with_header, number, kind, length, out.written());
}

int pdu_decode_to_utf8(std::string_view line, decoded_sms& sms)
{
    sms = {};
    const std::string octets = from_hex(trim(line)).value_or("");
    byte_reader in{bytes_of(octets)};
    if (read_deliver(in, sms))
        return 0;
    sms = {};
    return -1;
}

} // namespace gw::portwarden
