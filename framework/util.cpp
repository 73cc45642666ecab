#include "framework/util.h"

namespace gw {
inline namespace framework {
namespace {

constexpr size_t unit_size = 2;

// How many of `wanted` units fit into `room` beside the zero unit.
size_t units_that_fit(byte_span room, size_t wanted)
{
    return std::min(wanted, std::max<size_t>(room.size() / unit_size, 1) - 1);
}

} // namespace

size_t strlen16bit(byte_view text)
{
    size_t length = 0;
    for (byte_reader in{text}; in.le16() != 0;)
        ++length;
    return length;
}

int strcmp16bit(byte_view a, byte_view b)
{
    byte_reader left{a};
    byte_reader right{b};
    for (;;) {
        const int unit = left.le16();
        const int difference = unit - right.le16();
        if (difference != 0 || unit == 0)
            return difference;
    }
}

byte_vector strdup16bit(byte_view text)
{
    byte_vector copy((strlen16bit(text) + 1) * unit_size);
    strcpy16bit(copy, text);
    return copy;
}

byte_span strcpy16bit(byte_span destination, byte_view source)
{
    byte_writer out{destination};
    out.bytes(source.first(units_that_fit(destination, strlen16bit(source)) * unit_size));
    out.le16(0);
    return destination;
}

size_t strto16bit(byte_span destination, std::string_view text)
{
    text = text.substr(0, units_that_fit(destination, text.size()));
    byte_writer out{destination};
    for (const uint8_t character : bytes_of(text))
        out.le16(character);
    out.le16(0);
    return text.size();
}

int qnstrcmp(std::string_view a, std::string_view b)
{
    const size_t length = a.size();
    if (length != b.size())
        return static_cast<int>(length) - static_cast<int>(b.size());
    if (length == 0 || a.front() != b.front() || a.back() != b.back())
        return -1;
    if (length <= 2)
        return 0;
    if (a[length / 2] != b[length / 2])
        return -1;
    return a.substr(1, length - 2).compare(b.substr(1, length - 2));
}

uint32_t r5_hash(std::string_view text)
{
    uint32_t hash = 0;
    for (const uint8_t byte : bytes_of(text.substr(0, text.find('\0')))) {
        const int value = byte < 0x80 ? byte : byte - 0x100;
        hash = (hash + static_cast<uint32_t>(value * 16 + (value >> 4))) * 11;
    }
    return hash;
}

uint16_t in_chksum(byte_view data)
{
    uint64_t sum = 0;
    for (byte_reader in{data}; in.remaining() > 0;)
        sum += in.remaining() == 1 ? in.u8() : in.le16();
    while (sum > 0xffff)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

const char* addr_to_name(const void*)
{
    return nullptr;
}

} // namespace framework
} // namespace gw
