#include "portwarden/gsm/sms_text.h"

#include "portwarden/log.h"

#include <optional>

namespace gw::portwarden {
namespace {

constexpr unsigned septet_mask = 0x7f;
constexpr unsigned continuation_mark = 0x80;
constexpr unsigned continuation_bits = 0x3f;

struct utf8_lead {
    size_t continuations;
    unsigned bits;
};

// None for a byte that begins no character of UCS-2 (RFC 3629, section 4).
std::optional<utf8_lead> read_lead(unsigned byte)
{
    if (byte <= 0x7f)
        return utf8_lead{0, byte};
    if (byte >= 0xc2 && byte <= 0xdf)
        return utf8_lead{1, byte & 0x1f};
    if (byte >= 0xe0 && byte <= 0xef)
        return utf8_lead{2, byte & 0x0f};
    return std::nullopt;
}

char continuation(unsigned bits)
{
    return static_cast<char>(continuation_mark | (bits & continuation_bits));
}

} // namespace

size_t utf8toucs2(std::string_view text, byte_writer& out)
{
    const size_t start = out.size();
    byte_reader in{bytes_of(text)};
    while (in.remaining() > 0 && out.remaining() >= sizeof(uint16_t)) {
        const auto lead = read_lead(in.u8());
        if (!lead) {
            LOG_TRACE("convert fail 0xF0 0xE0\n");
            break;
        }
        if (lead->continuations > in.remaining())
            break;

        unsigned character = lead->bits;
        for (const uint8_t byte : in.bytes(lead->continuations)) {
            if ((byte & ~continuation_bits) != continuation_mark) {
                LOG_TRACE("convert fail SEQ\n");
                return 0;
            }
            character = character << 6 | (byte & continuation_bits);
        }
        out.be16(static_cast<uint16_t>(character));
    }
    return out.size() - start;
}

std::string ucs2toutf8(byte_view ucs2)
{
    std::string text;
    for (byte_reader in{ucs2}; in.remaining() >= sizeof(uint16_t);) {
        const unsigned character = in.be16();
        if (character < 0x80)
            text += static_cast<char>(character);
        else if (character < 0x800)
            text += {static_cast<char>(0xc0 | character >> 6), continuation(character)};
        else
            text += {static_cast<char>(0xe0 | character >> 12), continuation(character >> 6),
                     continuation(character)};
    }
    return text;
}

std::string bit7toascii(byte_view packed, size_t septets)
{
    std::string text;
    unsigned bits = 0;
    unsigned bit_count = 0;
    for (const uint8_t octet : packed) {
        bits |= unsigned{octet} << bit_count;
        for (bit_count += 8; bit_count >= 7; bit_count -= 7) {
            text += static_cast<char>(bits & septet_mask);
            bits >>= 7;
        }
    }
    return text.substr(0, septets);
}

byte_vector asciitobit7(std::string_view text, unsigned fill_bits)
{
    byte_vector packed;
    unsigned bits = 0;
    unsigned bit_count = fill_bits;
    for (const uint8_t character : bytes_of(text)) {
        bits |= (character & septet_mask) << bit_count;
        for (bit_count += 7; bit_count >= 8; bit_count -= 8) {
            packed.push_back(static_cast<uint8_t>(bits));
            bits >>= 8;
        }
    }
    if (bit_count > 0)
        packed.push_back(static_cast<uint8_t>(bits));
    return packed;
}

} // namespace gw::portwarden
