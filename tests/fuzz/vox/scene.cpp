#include "tests/fuzz/vox/scene.h"

#include "tests/support/scrambler_settings.h"

namespace gw::fuzz {
namespace {

const texts settings = {
    "SX10",
    "packet interface",
    "codec=ulaw",
    "codec=g729",
    "codec=g729ab",
    "codec=g7231",
    "--symmetric-rtp=1",
    "--vad=1",
    "--packetize-period=10",
    "--packetize-period=90",
};

constexpr int member_count = 4;

} // namespace

// The pools of the relay and STUN transports outlive the program's root record.
vox_scene::~vox_scene()
{
    control.reset();
    for (const auto type : {vox::rtp_transport_type::relay, vox::rtp_transport_type::stun})
        vox::rtp_transport_init(type, 0);
    test::settle();
}

void vox_scene::start(const script& steps, const texts& more, const texts& options)
{
    texts choices = settings;
    choices.insert(choices.end(), more.begin(), more.end());
    texts chosen = chosen_settings(steps, choices);
    chosen.insert(chosen.end(), options.begin(), options.end());

    std::vector<const char*> words;
    for (const std::string& setting : chosen) {
        if (setting.starts_with("--"))
            words.push_back(setting.c_str());
        else if (setting.starts_with("codec="))
            codec_ = split(setting, '=')[1];
        else if (setting.starts_with("crypt="))
            crypt_ = split(setting, '=')[1];
        else if (setting == "packet interface")
            packet_interface = true;
        else
            dsp_type = setting;
    }
    if (!crypt_.empty())
        test::configure_scramblers();
    require(vox_rig::start(words), "vox starts");

    for (const auto join : {sip_unit, radio_unit}) {
        members_.push_back(join(0, codec_, 0));
        members_.push_back(join(1, codec_, 0));
    }
}

void vox_scene::call(int line, const sockaddr_in& far_end)
{
    test::vox_link& link = lines_.at(line).emplace(vox_rig::line(line));
    if (!crypt_.empty())
        link.set_attribute("crypt", crypt_);
    const auto opened = link.open_channel({.channel_id = 1,
                                           .rtp_session_id = 1,
                                           .mode = channel_sends | channel_receives,
                                           .remote_rtp = far_end,
                                           .remote_rtcp = far_end});
    if (line == 0)
        channel_ = opened.value_or(channel_info{});
    give_floor(0);
}

void vox_scene::give_floor(int member)
{
    for (int i = 0; i < member_count; ++i)
        members_[i].say({i == member ? "opt=READ" : "opt=WRITE"});
}

void vox_scene::send_rtp(std::string_view datagram)
{
    far_ends_[0].send(test::loopback(port_of(channel_.local_rtp.value_or(sockaddr_in{}))),
                      datagram);
    test::settle();
}

void vox_scene::send_rtcp(std::string_view datagram)
{
    far_ends_[0].send(test::loopback(port_of(channel_.local_rtcp.value_or(sockaddr_in{}))),
                      datagram);
    test::settle();
}

// A long wait goes in hops, or the devices' timers would take up the whole run.
void vox_scene::wait(std::chrono::milliseconds duration)
{
    duration = std::min(duration, time_left_);
    time_left_ -= duration;
    const auto hop = std::max<std::chrono::milliseconds>(duration / 16, 10ms);
    for (; duration > 0ms; duration -= hop) {
        clock.advance(std::min(hop, duration));
        require(test::settle(), "the loop comes to rest");
    }
    for (const char* node : {"/dev/kvdsp0", "/dev/kvdsp1"})
        board.take_written(node);
}

void vox_scene::stream(int count)
{
    const size_t start = std::min<size_t>(2, last_rtp_.size());
    const byte_span numbers{reinterpret_cast<uint8_t*>(last_rtp_.data()) + start,
                            last_rtp_.size() - start};
    for (; count > 0; --count) {
        byte_reader in{numbers};
        byte_writer out{numbers};
        out.be16(static_cast<uint16_t>(in.be16() + 1));
        out.be32(in.be32() + 160);
        wait(20ms);
        send_rtp(last_rtp_);
    }
}

verb_table vox_scene::verbs()
{
    using data = std::string_view;
    return {
        {"wait", [this](data ms) { wait(duration_of(ms, 1min)); }},
        {"floor", [this](data member) { give_floor(take_index(member, member_count)); }},
        {"speak",
         [this](data) {
             for (int frame = 0; frame < 2; ++frame)
                 board.feed("/dev/kvdsp0", test::dsp_frame(1, 0, 0, test::counting(80)));
             test::settle();
         }},
        {"rtp", [this](data datagram) { send_rtp(last_rtp_ = datagram); }},
        {"rtcp", [this](data datagram) { send_rtcp(datagram); }},
        {"stream", [this](data count) { stream(static_cast<int>(leading_uint(count) % 32)); }},
    };
}

} // namespace gw::fuzz
