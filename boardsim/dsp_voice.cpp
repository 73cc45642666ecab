#include "boardsim/dsp_voice.h"

namespace gw::boardsim {
namespace {

constexpr size_t max_looped_frames = 1000;
constexpr uint8_t g7231_low_rate = 0x01;

bool is_fax(const dsp_codec& codec)
{
    return codec.type == kvdsp::frame_type::t38;
}

// Stands for speech in a codec that the board cannot encode: right in form, empty in content.
byte_vector blank_payload(const dsp_codec& codec)
{
    byte_vector payload(codec.frame_bytes);
    if (codec.type == kvdsp::frame_type::g7231)
        payload[0] = g7231_low_rate;
    return payload;
}

} // namespace

void dsp_voice::set_codec(const dsp_codec* codec)
{
    if (codec == codec_)
        return;
    codec_ = codec;
    if (jitter_)
        jitter_->clear();
    looped_.clear();
    packet_ = {};
    timestamp_ += std::exchange(captured_, 0);
}

complaint dsp_voice::write(const open_file& file, byte_view data)
{
    if (!codec_)
        return "a write while no codec is set";
    written_voice voice = file.carries_packets && !is_fax(*codec_) ? parse_packet(*codec_, data)
                                                                   : parse_frame(*codec_, data);
    uint32_t timestamp = voice.timestamp;
    for (byte_vector& payload : voice.payloads) {
        if (codec_->g711) {
            sound heard = muted_ ? sound(payload.size()) : g711_decode(*codec_->g711, payload);
            if (jitter_)
                jitter_->put(timestamp, std::move(heard));
            else
                line_.play(heard);
            timestamp += static_cast<uint32_t>(payload.size());
        }
        if (loop_back_ && looped_.size() < max_looped_frames)
            looped_.push_back(std::move(payload));
    }
    return std::move(voice.fault);
}

void dsp_voice::capture(sound_view samples)
{
    if (jitter_) {
        if (const std::optional<sound> due = jitter_->take(sample_time{samples.size()}))
            line_.play(*due);
    }
    captured_ += static_cast<uint32_t>(samples.size());
    if (codec_ && captured_ < codec_->frame_samples)
        return;
    if (codec_) {
        const byte_vector payload = next_payload(samples);
        if (payload.empty())
            send_packet();
        else if (is_fax(*codec_))
            send(payload, false);
        else
            send_frame(payload);
    }
    timestamp_ += std::exchange(captured_, 0);
}

// Empty when there is nothing to send.
byte_vector dsp_voice::next_payload(sound_view samples)
{
    if (!looped_.empty()) {
        byte_vector payload = std::move(looped_.front());
        looped_.pop_front();
        return payload;
    }
    if (codec_->g711)
        return g711_encode(*codec_->g711, samples);
    return loop_back_ ? byte_vector{} : blank_payload(*codec_);
}

void dsp_voice::send_frame(byte_view payload)
{
    send(build_frame(*codec_, frame_sequence_++, timestamp_, payload), false);

    if (packet_.frames++ == 0)
        packet_.timestamp = timestamp_;
    packet_.payload.insert(packet_.payload.end(), payload.begin(), payload.end());
    if (packet_.frames >= frames_per_packet_ || payload.size() < codec_->frame_bytes)
        send_packet();
}

void dsp_voice::send_packet()
{
    const packet_draft packet = std::exchange(packet_, {});
    if (packet.frames > 0)
        send(build_packet(*codec_, packet_sequence_++, packet.timestamp, packet.payload), true);
}

void dsp_voice::send(byte_view data, bool is_packet)
{
    for (const open_file& file : files_) {
        if (is_fax(*codec_) || file.carries_packets == is_packet)
            deliver(file, data);
    }
}

} // namespace gw::boardsim
