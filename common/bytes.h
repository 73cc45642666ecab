// Bounded reading and writing of wire bytes. Running out of room is remembered, not thrown: code
// reads or writes a whole record and asks ok() once.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace gw {

using byte_view = std::span<const uint8_t>;
using byte_span = std::span<uint8_t>;
using byte_vector = std::vector<uint8_t>;

inline byte_view bytes_of(std::string_view text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

inline std::string_view text_of(byte_view bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// After the first read past the end, every read gives zero or nothing.
class byte_reader {
public:
    explicit byte_reader(byte_view input) : rest_{input} {}

    bool ok() const { return ok_; }
    size_t remaining() const { return rest_.size(); }
    size_t position() const { return position_; }

    byte_view bytes(size_t count)
    {
        if (count > rest_.size()) {
            ok_ = false;
            rest_ = {};
            return {};
        }
        const byte_view taken = rest_.first(count);
        rest_ = rest_.subspan(count);
        position_ += count;
        return taken;
    }
    byte_view rest() { return bytes(remaining()); }
    void skip(size_t count) { bytes(count); }
    std::string_view text(size_t count) { return text_of(bytes(count)); }

    // A field of `width` bytes that holds a text up to its first zero byte, if it has one.
    std::string_view padded_text(size_t width)
    {
        const std::string_view field = text(width);
        return field.substr(0, field.find('\0'));
    }

    uint8_t u8() { return static_cast<uint8_t>(little(1)); }
    uint16_t le16() { return static_cast<uint16_t>(little(2)); }
    uint32_t le32() { return little(4); }
    uint16_t be16() { return static_cast<uint16_t>(big(2)); }
    uint32_t be32() { return big(4); }

private:
    uint32_t big(size_t width)
    {
        uint32_t value = 0;
        for (const uint8_t byte : bytes(width))
            value = value << 8 | byte;
        return value;
    }
    uint32_t little(size_t width)
    {
        uint32_t value = 0;
        unsigned shift = 0;
        for (const uint8_t byte : bytes(width)) {
            value |= uint32_t{byte} << shift;
            shift += 8;
        }
        return value;
    }

    byte_view rest_;
    size_t position_ = 0;
    bool ok_ = true;
};

// Writes into the caller's buffer. After the first write that does not fit, nothing is written.
class byte_writer {
public:
    explicit byte_writer(byte_span buffer) : buffer_{buffer} {}

    bool ok() const { return ok_; }
    size_t size() const { return size_; }
    size_t remaining() const { return ok_ ? buffer_.size() - size_ : 0; }
    byte_span written() const { return buffer_.first(size_); }

    // The next `count` bytes, for the caller to fill; empty when they do not fit.
    byte_span reserve(size_t count)
    {
        if (count > remaining()) {
            ok_ = false;
            return {};
        }
        size_ += count;
        return buffer_.subspan(size_ - count, count);
    }
    void bytes(byte_view data)
    {
        const byte_span room = reserve(data.size());
        std::copy_n(data.begin(), room.size(), room.begin());
    }
    void fill(size_t count, uint8_t value = 0)
    {
        const byte_span room = reserve(count);
        std::fill(room.begin(), room.end(), value);
    }
    void text(std::string_view value) { bytes(bytes_of(value)); }

    // A field of `width` bytes; the text is cut so that a zero byte always ends it.
    void padded_text(std::string_view value, size_t width)
    {
        value = value.substr(0, width - 1);
        text(value);
        fill(width - value.size());
    }

    void u8(uint8_t value) { little(value, 1); }
    void le16(uint16_t value) { little(value, 2); }
    void le32(uint32_t value) { little(value, 4); }
    void be16(uint16_t value) { big(value, 2); }
    void be32(uint32_t value) { big(value, 4); }

private:
    void big(uint32_t value, size_t width)
    {
        for (uint8_t& byte : reserve(width))
            byte = static_cast<uint8_t>(value >> 8 * --width);
    }
    void little(uint32_t value, size_t width)
    {
        for (uint8_t& byte : reserve(width)) {
            byte = static_cast<uint8_t>(value);
            value >>= 8;
        }
    }

    byte_span buffer_;
    size_t size_ = 0;
    bool ok_ = true;
};

} // namespace gw
