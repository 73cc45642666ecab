/*
 * Plays one channel of the DSP behind two device nodes. Each tick takes a period of sound from the
 * line, reports a key that begins in it to the files open on the control node, and hands the
 * samples to the voice side. Requests come in through either node and pass from on_request() to
 * carry_out(), and an argument it turns down ends in refuse(). Codec, tone, mute and detector are
 * settings of the channel, whichever node they came through.
 */
#include "boardsim/dsp_channel.h"

#include "common/text.h"
#include "platform/gpio.h"

namespace gw::boardsim {
namespace {

using namespace kvdsp;

// A code not listed goes to the base class; one listed here also needs a case in carry_out(), or
// it is refused.
constexpr uint32_t known_requests[] = {
    request_tone,           request_ringing,       request_send_dtmf,
    request_mute,           request_dsp_type,      request_codec,
    request_conference,     request_dtmf_detector, request_vad,
    request_gpio_setup,     request_gpio_output,   request_interface_flags,
    request_read_threshold, request_gpio_input,
};

constexpr uint32_t tone_code_bits = 0x7fffffff; // the top bit does not change the tone
constexpr uint32_t max_read_threshold = 48;

// A detector mode switches the detector of one direction on or off.
constexpr uint32_t detector_on = 0x1;
constexpr uint32_t detector_of_input = 0x2;
constexpr uint32_t max_detector_mode = 0x7;

constexpr uint32_t pins_per_port = 16;
constexpr uint32_t port_count = 16;
constexpr uint32_t pin_count = port_count * pins_per_port;

} // namespace

dsp_channel::dsp_channel(int number, const options& chosen, pin_bank& pins, event_queue& events)
    : number_{number}, options_{chosen}, pins_{pins}, events_{events},
      voice_node_{format("%s%d", default_prefix, number), *this},
      control_node_{format("%sctl%d", default_prefix, number), *this}
{}

void dsp_channel::tick()
{
    const audio_line::input heard = line_.tick();
    if (heard.key)
        report_key(*heard.key);
    voice_.capture(heard.samples);
}

void dsp_channel::report_key(char key)
{
    byte_vector message(message_size);
    byte_writer out{message};
    // The type stands first, and the key's place in dtmf_keys at dtmf_digit_offset: '#' is sent as
    // 11. The place is always found, since press_keys() takes no other keys.
    out.le16(static_cast<uint16_t>(message_type::dtmf) |
             (keys_left_to_host_ ? dtmf_left_to_host : uint16_t{0}));
    out.fill(dtmf_digit_offset - out.size());
    out.le16(static_cast<uint16_t>(dtmf_keys.find(key)));
    for (const open_file& file : control_node_.files())
        deliver(file, message);
}

// A program that comes after one that died finds the channel as if it were the first.
int dsp_channel::channel_node::on_open()
{
    if (this == &channel_.voice_node_ && !in_use()) {
        channel_.voice_.set_codec(nullptr);
        channel_.voice_.set_muted(false);
    }
    return 0;
}

void dsp_channel::channel_node::on_write(open_file& file, byte_view data)
{
    if (this != &channel_.voice_node_)
        node::on_write(file, data);
    else if (const complaint fault = channel_.voice_.write(file, data); !fault.empty())
        refuse(fault);
}

int dsp_channel::channel_node::on_request(open_file& file, uint32_t code, byte_span argument)
{
    if (std::ranges::count(known_requests, code) == 0)
        return node::on_request(file, code, argument);
    // A digit takes two requests: this one, without an argument, announces it, and the next, with
    // an argument, names it.
    if (code == request_send_dtmf && argument.empty()) {
        channel_.dtmf_announced_ = true;
        return 0;
    }
    if (argument.size() == _IOC_SIZE(code) && channel_.carry_out(file, code, argument))
        return 0;
    return refuse(format("request %#x with the argument '%s'", _IOC_NR(code),
                         to_hex(text_of(argument)).c_str()));
}

bool dsp_channel::carry_out(open_file& file, uint32_t code, byte_span argument)
{
    byte_reader in{argument};
    byte_writer out{argument};
    // Read before any answer, for the answers are written over the same bytes.
    const uint32_t word = in.le32();
    switch (code) {
    case request_tone:
        return set_tone(word & tone_code_bits);
    case request_ringing:
    case request_conference:
        return word <= 1;
    case request_send_dtmf:
        return send_dtmf(word);
    case request_mute:
        if (word > 1)
            return false;
        voice_.set_muted(word == 1);
        return true;
    case request_dsp_type:
        out.text(options_.dsp_type);
        return true;
    case request_codec:
        return set_codec(file, word);
    case request_dtmf_detector:
        return set_detector(word);
    case request_vad:
        return word <= 1 && find_codec(in.le32());
    case request_interface_flags:
        out.le32(options_.packet_interface ? interface_packets : 0);
        return true;
    case request_read_threshold:
        if (!options_.packet_interface || word == 0 || word > max_read_threshold)
            return false;
        voice_.set_frames_per_packet(word);
        return true;
    case request_gpio_output:
        return drive_pins(argument);
    case request_gpio_input:
        out.le32(pins_.level(gpio::dsp_pin | word % pin_count));
        return true;
    case request_gpio_setup:
        // The pin stands above the low four bits, which must be 1: 0x51 is 81, so 81 % 16 = 1 and
        // the pin is 81 / 16 = 5.
        return word % 16 == 1 && word / 16 < pin_count;
    default:
        return false;
    }
}

bool dsp_channel::set_codec(open_file& file, uint32_t word)
{
    const bool packets = word & codec_packet_interface;
    // The two flags would keep find_codec() from knowing the code. codec_disabled is let through
    // without a codec, and the voice side then gets a null pointer, as it does when the channel is
    // opened afresh.
    word &= ~(codec_master | codec_packet_interface);
    const dsp_codec* codec = find_codec(word);
    if ((!codec && word != codec_disabled) || (packets && !options_.packet_interface))
        return false;
    voice_.set_codec(codec);
    file.carries_packets = packets;
    // Frames from while the program only wrote would come as a burst of old sound.
    file.discard_unread = &file.owner == &voice_node_;
    return true;
}

bool dsp_channel::set_tone(uint32_t code)
{
    // Switching off a tone that is already off is not reported; the same tone asked for again is.
    if (std::exchange(tone_, code) == 0 && code == 0)
        return true;
    for (const port_wiring& port : pins_.wired().ports) {
        if (port.channel == number_)
            events_.report(format("%s tone %u", port.name.c_str(), code));
    }
    return true;
}

bool dsp_channel::send_dtmf(uint32_t word)
{
    const uint32_t digit = word - send_dtmf_base;
    // The announcement is used up even by a wrong digit. A word below send_dtmf_base wraps round
    // to a huge number, which the size test refuses too.
    if (!std::exchange(dtmf_announced_, false) || digit >= dtmf_keys.size())
        return false;
    line_.play(dtmf_sound(dtmf_keys[digit]));
    return true;
}

bool dsp_channel::set_detector(uint32_t mode)
{
    if (mode > max_detector_mode)
        return false;
    // Mode 3 switches the input's detector on and mode 2 off; mode 1 lacks the input bit and
    // leaves it as it is. While it is off, report_key() still sends the keys, but marked with
    // dtmf_left_to_host.
    if (mode & detector_of_input)
        keys_left_to_host_ = !(mode & detector_on);
    return true;
}

bool dsp_channel::drive_pins(byte_view record)
{
    byte_reader in{record};
    const uint32_t port = in.u8();
    const uint8_t gap = in.u8();
    const uint32_t mask = in.le16();
    const uint32_t levels = in.le16();
    if (port >= port_count || gap != 0 || in.le16() != 0)
        return false;
    for (uint32_t bit = 0; bit < pins_per_port; ++bit) {
        // With port 2, mask 5 and levels 4, pin 32 is driven to 0 and pin 34 to 1; pins outside
        // the mask are not touched.
        if (mask >> bit & 1)
            pins_.drive(gpio::dsp_pin | (port * pins_per_port + bit), levels >> bit & 1);
    }
    return true;
}

} // namespace gw::boardsim
