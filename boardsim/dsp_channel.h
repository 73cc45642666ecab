// One channel of the voice DSP: its voice node, its control node and the driver's requests.
#pragma once

#include "boardsim/dsp_voice.h"
#include "boardsim/options.h"
#include "boardsim/pins.h"

namespace gw::boardsim {

inline constexpr int dsp_channel_count = 4;

class dsp_channel {
public:
    dsp_channel(int number, const options& chosen, pin_bank& pins, event_queue& events);

    std::array<node*, 2> nodes() { return {&voice_node_, &control_node_}; }
    audio_line& line() { return line_; }
    void tick();

private:
    // Both nodes take every request; only the voice node takes writes.
    class channel_node final : public node {
    public:
        channel_node(std::string path, dsp_channel& channel)
            : node{std::move(path), channel.events_}, channel_{channel}
        {}

    private:
        int on_open() override;
        void on_write(open_file& file, byte_view data) override;
        int on_request(open_file& file, uint32_t code, byte_span argument) override;

        dsp_channel& channel_;
    };

    // Each returns false for an argument that the driver does not take.
    bool carry_out(open_file& file, uint32_t code, byte_span argument);
    bool set_codec(open_file& file, uint32_t word);
    bool set_tone(uint32_t code);
    bool send_dtmf(uint32_t word);
    bool set_detector(uint32_t mode);
    bool drive_pins(byte_view record);

    void report_key(char key);

    const int number_;
    const options& options_;
    pin_bank& pins_;
    event_queue& events_;
    channel_node voice_node_;
    channel_node control_node_;
    audio_line line_;
    dsp_voice voice_{voice_node_.files(), line_, options_.loop_back, has_jitter_buffer(options_)};

    uint32_t tone_ = 0;
    bool dtmf_announced_ = false;
    bool keys_left_to_host_ = false;
};

} // namespace gw::boardsim
