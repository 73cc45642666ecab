#include "platform/kvdsp.h"
#include "tests/system/boardsim/fixture.h"

#include <sys/socket.h>

#include <cstring>

namespace gw::test {
namespace {

using namespace kvdsp;

constexpr uint32_t ulaw_word = 0x50;
constexpr uint32_t alaw_word = 0x10050;

unique_fd open_voice(int channel, uint32_t codec, int flags = O_RDWR)
{
    unique_fd voice = open_device(format("/dev/kvdsp%d", channel), flags);
    EXPECT_EQ(device_request_word(voice.get(), request_codec, codec), 0);
    return voice;
}

uint32_t ask(const unique_fd& file, uint32_t request, uint32_t word = 0)
{
    EXPECT_EQ(platform::device_request_words(file.get(), request, {&word, 1}), 0);
    return word;
}

byte_vector swapped(byte_view bytes)
{
    byte_vector pairs = to_vector(bytes);
    for (size_t i = 0; i + 1 < pairs.size(); i += 2)
        std::swap(pairs[i], pairs[i + 1]);
    return pairs;
}

// The timestamp counts pairs of samples.
byte_vector frame_of(uint8_t type, byte_view payload, uint16_t timestamp = 0)
{
    const auto words = static_cast<uint8_t>(payload.size() / 2);
    const byte_vector header{
        type, 0, words, 0, static_cast<uint8_t>(timestamp), static_cast<uint8_t>(timestamp >> 8)};
    byte_vector frame = join({header, swapped(payload)});
    frame.resize(frame_size);
    return frame;
}

byte_vector payload_of(byte_view frame)
{
    byte_reader in{frame};
    in.skip(2);
    const size_t words = in.u8();
    in.skip(3);
    return swapped(in.bytes(2 * words));
}

// Reads G.711 frames until they hold `enough`, and checks every header on the way.
template <typename Judge>
sound listen(const unique_fd& voice, law coding, Judge enough)
{
    sound heard;
    std::optional<std::pair<uint8_t, uint16_t>> previous;
    for (int count = 1; count < 2000 && (count % 50 != 0 || !enough(heard)); ++count) {
        const byte_vector frame = read_next(voice);
        byte_reader in{frame};
        if (frame.size() != frame_size || in.le16() != (coding == law::alaw) || in.u8() != 40) {
            ADD_FAILURE() << "frame " << to_hex(text_of(frame));
            break;
        }
        const std::pair now{in.u8(), in.le16()};
        if (previous) {
            EXPECT_EQ(static_cast<uint8_t>(now.first - previous->first), 1);
            EXPECT_EQ(static_cast<uint16_t>(now.second - previous->second), 40);
        }
        previous = now;
        std::ranges::copy(g711_decode(coding, payload_of(frame)), std::back_inserter(heard));
    }
    return heard;
}

// Writes with a descriptor beside the data, which no program does.
void write_passing(const unique_fd& file, byte_view data, const unique_fd& passed)
{
    iovec part{const_cast<uint8_t*>(data.data()), data.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{.msg_iov = &part,
                   .msg_iovlen = 1,
                   .msg_control = control,
                   .msg_controllen = sizeof control};
    cmsghdr* rights = CMSG_FIRSTHDR(&message);
    rights->cmsg_len = CMSG_LEN(sizeof(int));
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    const int fd = passed.get();
    std::memcpy(CMSG_DATA(rights), &fd, sizeof fd);
    ASSERT_EQ(::sendmsg(file.get(), &message, 0), std::ssize(data));
}

bool holds_exactly(const sound& whole, const sound& part)
{
    return std::search(whole.begin(), whole.end(), part.begin(), part.end()) != whole.end();
}

TEST(dsp, a_spoken_wav_reaches_every_reader_of_its_channel_in_real_time)
{
    sim_board board = wired_board();
    const sound words = speech("radio two calling");
    const sound coded = g711_decode(law::alaw, g711_encode(law::alaw, words));
    const auto whole = [&](const sound& heard) { return holds_exactly(heard, coded); };

    const unique_fd never_reads = open_voice(1, alaw_word);
    const auto start = platform::now();
    const unique_fd first = open_voice(1, alaw_word | codec_master, O_RDWR | O_NONBLOCK);
    const unique_fd second = open_device("/dev/kvdsp1", O_RDONLY);
    const unique_fd neighbour = open_voice(0, alaw_word);
    board.say("radio2", words);

    sound heard_by_second;
    std::thread reader{[&] { heard_by_second = listen(second, law::alaw, whole); }};
    EXPECT_TRUE(is_silent(listen(neighbour, law::alaw, [](auto&) { return true; })));
    EXPECT_TRUE(whole(listen(first, law::alaw, whole)));
    EXPECT_GE(platform::now() - start, boardsim::sample_time{words.size()} - 250ms);
    reader.join();
    EXPECT_TRUE(whole(heard_by_second));
}

TEST(dsp, a_stereo_wav_of_another_rate_is_converted)
{
    sim_board board = wired_board();
    const std::string path = platform::host_path("/tmp/two words.wav");
    // The 5 kHz on the second channel would come out as 3 kHz if it were not filtered.
    run({"sox", "-n", "-r", "44100", "-c", "2", path, "synth", "1", "sine", "700", "sine", "5000"});
    const unique_fd voice = open_voice(3, ulaw_word);
    board.command("gsm say " + path);
    const auto whole = [](const sound& heard) { return has_tone(heard, 700, 940ms); };
    EXPECT_TRUE(whole(listen(voice, law::ulaw, whole)));
}

TEST(dsp, written_frames_are_recorded_even_when_the_writer_is_gone)
{
    sim_board board = wired_board();
    for (const law coding : {law::ulaw, law::alaw}) {
        const byte_vector codes = g711_encode(coding, tone(440, 500ms));
        board.record("radio3");
        board.record("radio1");
        {
            const unique_fd voice = open_voice(2, coding == law::alaw ? alaw_word : ulaw_word);
            pollfd unread{.fd = voice.get(), .events = POLLIN};
            ASSERT_EQ(platform::poll({&unread, 1}, patience), 1);
            ::kill(board.child().pid(), SIGSTOP);
            for (size_t at = 0; at < codes.size(); at += 80)
                write_all(voice, frame_of(coding == law::alaw, byte_view{codes}.subspan(at, 80),
                                          static_cast<uint16_t>(at / 2)));
        }
        ::kill(board.child().pid(), SIGCONT);
        const sound heard = g711_decode(coding, codes);
        EXPECT_TRUE(eventually([&] { return holds_exactly(board.recording("radio3"), heard); }));
        board.command("radio3 record off");
        EXPECT_TRUE(holds_exactly(board.recording("radio3"), heard));
        EXPECT_TRUE(eventually([&] { return board.recording("radio1").size() > 800; }));
        EXPECT_TRUE(is_silent(board.recording("radio1")));
    }
}

TEST(dsp, frames_flow_only_while_a_codec_is_set_and_old_ones_do_not_outlive_it)
{
    sim_board board = wired_board();
    const unique_fd pace = open_voice(1, alaw_word);
    const auto let_frames_pass = [&] {
        ask(pace, request_codec, alaw_word);
        listen(pace, law::alaw, [](auto&) { return true; });
    };
    unique_fd voice = open_voice(0, alaw_word);
    let_frames_pass();
    ask(voice, request_codec, 0x140016);
    const byte_vector frame = read_next(voice);
    EXPECT_THAT(to_hex(text_of(frame)), StartsWith("14000a"));
    EXPECT_EQ(payload_of(frame).at(0) & 3, 1);

    ask(voice, request_codec, codec_disabled);
    let_frames_pass();
    EXPECT_THAT(read_next(voice, 0ms), ElementsAre());

    // A program that dies leaves no codec to the next.
    ask(voice, request_codec, alaw_word);
    voice.reset();
    voice = open_device("/dev/kvdsp0", O_RDWR);
    let_frames_pass();
    EXPECT_THAT(read_next(voice, 0ms), ElementsAre());
}

TEST(dsp, the_packet_interface_serves_one_file_while_another_keeps_frames)
{
    sim_board board = wired_board({"--packets", "--dsp-type=SX10"});
    const unique_fd voice = open_device("/dev/kvdsp0", O_RDWR);
    EXPECT_EQ(ask(voice, request_interface_flags), interface_packets);
    EXPECT_EQ(ask(voice, request_dsp_type), byte_reader{bytes_of("SX10")}.le32());
    ask(voice, request_read_threshold, 3);
    ask(voice, request_codec, alaw_word | codec_master | codec_packet_interface);
    const unique_fd detector = open_voice(0, alaw_word, O_RDONLY);
    EXPECT_EQ(read_next(detector).size(), frame_size);

    board.record("radio1");
    board.say("radio1", tone(900, 10s));
    std::optional<std::pair<uint16_t, uint32_t>> previous;
    const auto echo_packet = [&] {
        const byte_vector packet = read_next(voice);
        byte_reader in{packet};
        EXPECT_EQ(packet.size(), 12 + 240);
        EXPECT_EQ(in.be16(), 0x8008);
        const std::pair now{in.be16(), in.be32()};
        EXPECT_TRUE(!previous ||
                    (now.first == previous->first + 1 && now.second == previous->second + 240));
        previous = now;
        write_all(voice, packet);
        return testing::Test::HasFailure() || has_tone(board.recording("radio1"), 900);
    };
    EXPECT_TRUE(eventually(echo_packet));
}

TEST(dsp, loop_back_returns_coded_frames_intact)
{
    sim_board board = wired_board({"--loop-back", "--packets"});
    const byte_vector speech_frame = hex("0102030405060708090a");
    const byte_vector noise_frame = hex("f1f2");
    const unique_fd voice = open_voice(0, 0x10001a);
    write_all(voice, frame_of(16, speech_frame));
    write_all(voice, frame_of(16, noise_frame));
    EXPECT_EQ(payload_of(read_next(voice)), speech_frame);
    EXPECT_EQ(payload_of(read_next(voice)), noise_frame);

    ask(voice, request_read_threshold, 4);
    ask(voice, request_codec, 0x10001a | codec_packet_interface);
    const byte_vector payload = join({speech_frame, speech_frame, noise_frame});
    write_all(voice, join({hex("8012 0000 00000000 00000000"), payload}));
    const byte_vector packet = read_next(voice);
    ASSERT_EQ(packet.size(), 12 + payload.size());
    EXPECT_EQ(to_vector(byte_view{packet}.subspan(12)), payload);

    ask(voice, request_codec, 0x950001);
    const byte_vector fax = frame_of(149, hex("0103 aabb 00cc"));
    write_all(voice, fax);
    EXPECT_EQ(read_next(voice), fax);
}

TEST(dsp, keys_are_reported_and_heard)
{
    sim_board board = wired_board();
    const unique_fd control = open_device("/dev/kvdspctl3", O_RDWR | O_NONBLOCK);
    const unique_fd voice = open_voice(3, alaw_word, O_RDONLY);
    const auto expect_message = [&](const std::string& start) {
        byte_vector message = hex(start);
        message.resize(message_size);
        EXPECT_EQ(read_next(control), message);
    };
    ask(control, request_dtmf_detector, 3);
    board.command("gsm keys 0*");
    board.command("gsm keys #D");
    const auto all = [](const sound& heard) { return keys_in(heard) == "0*#D"; };
    EXPECT_TRUE(all(listen(voice, law::alaw, all)));
    for (const std::string code : {"00", "0a", "0b", "0f"})
        expect_message("ea00 00000000" + code);

    ask(control, request_dtmf_detector, 2);
    board.command("gsm keys 7");
    expect_message("ea10 00000000 07");

    board.record("gsm");
    ASSERT_EQ(platform::device_request(control.get(), request_send_dtmf), 0);
    ask(control, request_send_dtmf, send_dtmf_base + 11);
    EXPECT_EQ(keys_in(board.recording("gsm")), "#");
}

TEST(dsp, tones_are_reported_for_the_port_on_the_channel)
{
    sim_board board = wired_board();
    const unique_fd control = open_device("/dev/kvdspctl1", O_RDWR);
    for (const uint32_t code : {0u, 0x80000004u, 0x80000000u, 0u, 5u})
        ask(control, request_tone, code);
    EXPECT_THAT(board.events(), ElementsAre("radio2 tone 4", "radio2 tone 0", "radio2 tone 5"));
}

TEST(dsp, what_the_driver_would_not_take_is_refused_and_reported)
{
    sim_board board = wired_board();
    const auto refusals = [&] { return board.take_events("board refused /dev/kvdsp").size(); };
    EXPECT_FALSE(open_device("/dev/kvdsp4", O_RDWR));
    const unique_fd voice = open_device("/dev/kvdsp0", O_RDWR);
    const std::tuple<uint32_t, uint32_t, int> requests[] = {
        {_IOW('V', 0x60, uint32_t), 0, ENOTTY},
        {request_codec, 0x20050, EINVAL},
        {request_codec, alaw_word | codec_packet_interface, EINVAL},
        {request_read_threshold, 2, EINVAL},
        {request_vad, 0, EINVAL},                    // one word of two
        {request_send_dtmf, send_dtmf_base, EINVAL}, // unannounced
        {request_gpio_setup, 0x120, EINVAL},
    };
    for (const auto& [code, word, error] : requests) {
        EXPECT_EQ(device_request_word(voice.get(), code, word) < 0 ? errno : 0, error) << code;
        EXPECT_EQ(refusals(), 1) << code;
    }

    const byte_vector frame = frame_of(1, byte_vector(80));
    write_all(voice, frame); // no codec yet
    EXPECT_EQ(refusals(), 1);
    ask(voice, request_codec, alaw_word);
    write_all(voice, frame_of(0, byte_vector(80)));
    write_all(voice, {});
    write_all(open_device("/dev/kvdsp0", O_RDONLY), frame);
    write_all(open_device("/dev/kvdspctl0", O_RDWR), frame);
    EXPECT_EQ(refusals(), 4);
    write_all(voice, frame);
    EXPECT_EQ(refusals(), 0);

    // The board keeps no descriptor that comes with a write.
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const unique_fd read_end{ends[0]};
    write_passing(voice, frame, unique_fd{ends[1]});
    pollfd hung_up{.fd = read_end.get(), .events = POLLIN};
    EXPECT_EQ(platform::poll({&hung_up, 1}, patience), 1);
    EXPECT_EQ(refusals(), 0);
}

} // namespace
} // namespace gw::test
