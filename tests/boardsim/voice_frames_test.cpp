#include "boardsim/voice_frames.h"

#include "tests/support/hex.h"

#include <gtest/gtest.h>

namespace gw::test {
namespace {

using namespace boardsim;

constexpr uint32_t alaw = 0x10050;
constexpr uint32_t g729 = 0x10000a;
constexpr uint32_t g7231 = 0x140016;
constexpr uint32_t t38 = 0x950000;

struct written {
    uint32_t codec;
    std::string start;
    size_t size; // reached with zeros
    std::optional<std::vector<size_t>> payload_sizes;
};

void expect_verdicts(written_voice (*parse)(const dsp_codec&, byte_view),
                     std::initializer_list<written> cases)
{
    for (const written& row : cases) {
        byte_vector data = hex(row.start);
        data.resize(row.size);
        const written_voice voice = parse(*find_codec(row.codec), data);
        std::vector<size_t> sizes;
        for (const byte_vector& payload : voice.payloads)
            sizes.push_back(payload.size());
        EXPECT_EQ(voice.fault.empty() ? std::optional{sizes} : std::nullopt, row.payload_sizes)
            << row.start << ": " << voice.fault;
    }
}

using sizes = std::vector<size_t>;

TEST(voice_frames, a_frame_must_suit_the_codec)
{
    expect_verdicts(parse_frame, {{alaw, "0100 28", 128, sizes{80}},
                                  {alaw, "0100 28", 86},
                                  {alaw, "0000 28", 128},
                                  {alaw, "0100 50", 128},
                                  {alaw, "0100 14", 128},
                                  {g729, "1000 05", 128, sizes{10}},
                                  {g729, "1000 01", 128, sizes{2}},
                                  {g729, "1000 0a", 128},
                                  {g7231, "1400 0c 00 0000 0100", 128, sizes{24}},
                                  {g7231, "1400 0a 00 0000 0001", 128, sizes{20}},
                                  {g7231, "1400 02 00 0000 0002", 128, sizes{4}},
                                  {g7231, "1400 0a 00 0000 0100", 128},
                                  {g7231, "1400 00", 128},
                                  {t38, "9500 3c 00 0000 76 01", 128, sizes{128}},
                                  {t38, "9500 02 00 0000 01 00", 128, sizes{128}},
                                  {t38, "9500 3c 00 0000 77 01", 128},
                                  {t38, "9500 3c 00 0000 01 01", 128},
                                  {t38, "9500 01 00 0000 00 01", 128},
                                  {t38, "9500 02 00 0000 01 02", 128}});
}

TEST(voice_frames, a_packet_must_be_rtp_of_whole_frames)
{
    const std::string rest = "0000 00000000 00000000";
    expect_verdicts(parse_packet, {{alaw, "80 88", 12 + 160, sizes{80, 80}},
                                   {alaw, "91 08" + rest + "00000000 0000 0001", 24 + 8, sizes{8}},
                                   {alaw, "a0 08" + rest + "d5d5 0002", 16, sizes{2}},
                                   {alaw, "80 65", 16, sizes{}},
                                   {alaw, "80 00", 12 + 160},
                                   {alaw, "40 08", 12 + 160},
                                   {alaw, "80 08", 12},
                                   {alaw, "8f 08", 20},
                                   {alaw, "", 0},
                                   {g729, "80 12", 12 + 22, sizes{10, 10, 2}},
                                   {g729, "80 12", 12 + 15},
                                   {g7231, "80 04" + rest + "01", 12 + 44, sizes{20, 24}},
                                   {g7231, "80 04" + rest + "03", 12 + 24}});
}

} // namespace
} // namespace gw::test
