#include "common/g711.h"
#include "tests/support/manual_clock.h"
#include "tests/vox/support/vox_clients.h"
#include "vox/codec/formats.h"
#include "vox/codec/rfc2833.h"
#include "vox/gsm/gsm610.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

extern "C" {
#include <gsm.h>
}

namespace gw::test {
namespace {

using namespace vox;

byte_vector linear_bytes(const std::vector<int16_t>& samples)
{
    return to_vector({reinterpret_cast<const uint8_t*>(samples.data()), 2 * samples.size()});
}

std::vector<int16_t> wave(size_t count)
{
    std::vector<int16_t> samples(count);
    for (size_t i = 0; i < count; ++i)
        samples[i] = static_cast<int16_t>(9000 * std::sin(0.4 * static_cast<double>(i)));
    return samples;
}

coder_ptr encoder(const audio_codec_ptr& codec, pcm_type type, bool suppress_silence = false)
{
    media_fmt format = codec->format;
    format.silence_suppression = suppress_silence;
    return codec->ops->create_encoder(*codec, format, type);
}

coder_ptr decoder(const audio_codec_ptr& codec, pcm_type type)
{
    return codec->ops->create_decoder(*codec, codec->format, type);
}

// None when the frame is suppressed.
std::optional<rtp_fields> encode(codec_coder& coder, pcm_frame& frame)
{
    byte_vector packet = build_rtp({.payload = byte_vector(400)});
    packet.resize(static_cast<size_t>(coder.encode(coder, frame, packet)));
    return packet.empty() ? std::nullopt : std::optional{parse_rtp(packet)};
}

TEST(g711_codec, converts_between_each_law_and_each_pcm_type)
{
    const byte_vector alaw = hex("d5 aa 2a");
    const byte_vector ulaw = hex("fe 80 00");
    const struct {
        audio_codec_ptr (*create)();
        pcm_type type;
        std::string name;
        byte_vector payload;
        byte_vector samples;
    } cases[] = {
        {create_g711alaw_codec, pcm_type::alaw, "alaw2alaw", alaw, alaw},
        {create_g711alaw_codec, pcm_type::ulaw, "alaw2ulaw", alaw, ulaw},
        {create_g711alaw_codec, pcm_type::linear, "alaw2linear", alaw,
         linear_bytes({8, 32256, -32256})},
        {create_g711ulaw_codec, pcm_type::alaw, "ulaw2alaw", ulaw, alaw},
        {create_g711ulaw_codec, pcm_type::ulaw, "ulaw2ulaw", ulaw, ulaw},
        {create_g711ulaw_codec, pcm_type::linear, "ulaw2linear", ulaw,
         linear_bytes({8, 32124, -32124})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const audio_codec_ptr codec = c.create();
        const coder_ptr out = encoder(codec, c.type);
        pcm_frame recorded{c.samples, 1000};
        const rtp_fields packet = encode(*out, recorded).value();
        EXPECT_EQ(out->name, c.name);
        EXPECT_EQ(packet.payload, c.payload);
        EXPECT_EQ(packet.payload_type, codec->format.payload_type);
        EXPECT_EQ(packet.timestamp, 1000U);
        EXPECT_EQ(recorded.timestamp, 1003U);

        const coder_ptr in = decoder(codec, c.type);
        pcm_frame played;
        EXPECT_EQ(in->decode(*in, played, build_rtp(packet)), std::ssize(c.samples));
        EXPECT_EQ(played.samples, c.samples);
        EXPECT_EQ(played.timestamp, 1000U);
    }
    EXPECT_FALSE(encoder(create_g711alaw_codec(), pcm_type{4}));
    EXPECT_FALSE(decoder(create_gsm_codec(), pcm_type{0}));
}

TEST(g711_codec, decoder_skips_sources_and_other_types_and_fills_gaps_with_silence)
{
    const coder_ptr coder = decoder(create_g711alaw_codec(), pcm_type::ulaw);
    pcm_frame played;
    EXPECT_EQ(coder->decode(*coder, played, hex("81 08 0001 00000064 00000001 11223344 aa2a")), 2);
    EXPECT_EQ(played.samples, hex("80 00"));

    EXPECT_EQ(coder->decode(*coder, played, {}), 2);
    EXPECT_EQ(played.samples, hex("7f 7f"));
    EXPECT_EQ(played.timestamp, 102U);

    EXPECT_EQ(coder->decode(*coder, played, build_rtp({.payload = counting(8)})), 0);
    EXPECT_EQ(coder->decode(*coder, played, hex("8f 08 0001 00000064 00000001 aa")), 0);
}

TEST(g711_codec, a_long_silence_is_suppressed_but_for_its_start_and_its_hundredth_frame)
{
    const coder_ptr coder = encoder(create_g711alaw_codec(), pcm_type::linear, true);
    pcm_frame quiet{linear_bytes({120, -120})};
    std::vector<int> sent;
    std::vector<int> marked;
    for (int frame = 1; frame <= 100; ++frame) {
        const auto packet = encode(*coder, quiet);
        if (packet)
            sent.push_back(frame);
        if (packet && packet->marker)
            marked.push_back(frame);
    }
    EXPECT_THAT(sent, testing::ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 100));
    EXPECT_THAT(marked, testing::ElementsAre(100));

    for (int frame = 0; frame < 20; ++frame)
        encode(*coder, quiet);
    quiet.samples = linear_bytes({0, -121});
    const rtp_fields speech = encode(*coder, quiet).value();
    EXPECT_TRUE(speech.marker);
    EXPECT_EQ(speech.timestamp, 240U);
}

TEST(codecs, silence_threshold_comes_from_the_environment_when_it_is_all_digits)
{
    for (const auto& [text, threshold] :
         {std::pair{"200", 200}, {"2x", 120}, {"-5", 120}, {"", 120}}) {
        ::setenv("SILENCETHRESHOLD", text, 1);
        EXPECT_EQ(encoder(create_g711ulaw_codec(), pcm_type::ulaw, true)->silence_threshold,
                  threshold);
        EXPECT_EQ(encoder(create_g711ulaw_codec(), pcm_type::ulaw)->silence_threshold, 0);
        EXPECT_EQ(encoder(create_gsm_codec(), pcm_type::ulaw)->silence_threshold, threshold);
    }
}

TEST(gsm_codec, agrees_with_libgsm_in_both_directions)
{
    std::vector<int16_t> samples = wave(320);
    pcm_frame recorded{linear_bytes(samples), 500};
    byte_vector frames(66);
    const gsm_ptr reference_encoder = gsm610_create();
    const gsm_ptr reference_decoder = gsm610_create();
    for (const size_t i : {0U, 1U}) {
        gsm_encode(reference_encoder.get(), &samples[160 * i], &frames[33 * i]);
        gsm_decode(reference_decoder.get(), &frames[33 * i], &samples[160 * i]);
    }

    rtp_fields packet = encode(*encoder(create_gsm_codec(), pcm_type::linear), recorded).value();
    EXPECT_EQ(packet.payload, frames);
    EXPECT_EQ(packet.payload_type, 3);
    EXPECT_EQ(recorded.timestamp, 820U);

    packet.payload.resize(66 + 32); // a frame that is cut short
    const coder_ptr coder = decoder(create_gsm_codec(), pcm_type::alaw);
    pcm_frame played;
    ASSERT_EQ(coder->decode(*coder, played, build_rtp(packet)), 320);
    EXPECT_EQ(played.timestamp, 820U);
    for (size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ(played.samples[i], linear2alaw(samples[i])) << i;

    EXPECT_EQ(coder->decode(*coder, played, {}), 320);
    EXPECT_EQ(played.samples, byte_vector(320, 0xd5));
}

TEST(gsm_codec, suppresses_silence_after_eight_frames_and_marks_the_return_of_speech)
{
    const coder_ptr coder = encoder(create_gsm_codec(), pcm_type::linear);
    pcm_frame loud{linear_bytes(wave(160))};
    pcm_frame quiet{byte_vector(320)};
    encode(*coder, loud);
    for (int frame = 1; frame <= 8; ++frame)
        EXPECT_FALSE(encode(*coder, quiet).value().marker);
    EXPECT_FALSE(encode(*coder, quiet));
    EXPECT_TRUE(encode(*coder, loud).value().marker);

    byte_vector small = build_rtp({.payload = byte_vector(32)});
    EXPECT_EQ(coder->encode(*coder, loud, small), -1);
}

TEST(rfc2833, a_digit_is_eight_payloads_over_75_ms)
{
    manual_clock clock;
    const monotonic_time start = clock.now();
    rfc2833_event event = rfc2833_create_event('#').value();
    byte_vector train(64);
    byte_writer out{train};
    std::vector<int64_t> times;
    while (rfc2833_fill_buffer(event, out) >= 0)
        times.push_back((clock.now() - start) / 1ms);

    EXPECT_EQ(to_vector(out.written()), hex("0b0d0000 0b0d00a0 0b0d0140 0b0d01e0 0b0d0280"
                                            "0b8d0320 0b8d0320 0b8d0320"));
    EXPECT_THAT(times, testing::ElementsAre(0, 15, 30, 45, 60, 75, 75, 75));
    EXPECT_EQ(rfc2833_create_event('*').value().code, 10);
    EXPECT_FALSE(rfc2833_create_event('A'));
    EXPECT_FALSE(rfc2833_create_event('x'));
}

} // namespace
} // namespace gw::test
