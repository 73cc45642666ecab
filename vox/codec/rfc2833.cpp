#include "vox/codec/rfc2833.h"

#include "platform/clock.h"

namespace gw::vox {
namespace {

constexpr uint8_t end_bit = 0x80;

struct train_step {
    std::chrono::milliseconds wait;
    uint16_t duration;
    bool end;
};

// The last packet goes out three times (RFC 2833 section 3.6).
constexpr train_step train[] = {
    {0ms, 0, false},    {15ms, 160, false}, {15ms, 320, false}, {15ms, 480, false},
    {15ms, 640, false}, {15ms, 800, true},  {0ms, 800, true},   {0ms, 800, true},
};

} // namespace

std::optional<rfc2833_event> rfc2833_create_event(char key)
{
    const size_t code = dtmf_keys.find(key);
    if (code > dtmf_keys.find('#'))
        return std::nullopt;
    return rfc2833_event{.code = static_cast<uint8_t>(code)};
}

int rfc2833_fill_buffer(rfc2833_event& event, byte_writer& out)
{
    if (event.packet_index >= std::size(train))
        return -1;
    const train_step& step = train[event.packet_index++];
    if (step.wait > 0ms)
        platform::sleep_for(step.wait);
    out.u8(event.code);
    out.u8(static_cast<uint8_t>((step.end ? end_bit : 0) | event.volume));
    out.be16(step.duration);
    return step.duration;
}

int rfc2833_destroy(std::optional<rfc2833_event>& event)
{
    event.reset();
    return 0;
}

} // namespace gw::vox
