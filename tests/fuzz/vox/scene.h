// vox as its fuzzers meet it: a talk group of two SIP lines and two radios.
#pragma once

#include "tests/fuzz/engine/script.h"
#include "tests/vox/support/vox_rig.h"

namespace gw::fuzz {

class vox_scene : public test::vox_rig {
public:
    ~vox_scene();

    // The script chooses among the scene's settings and the fuzzer's `more`. A setting is an option
    // of vox, a kind of DSP, "codec=NAME" or "crypt=NAME". `options` are always given.
    void start(const script& steps, const texts& more = {}, const texts& options = {});

    // Puts a call on the line, in place of any that it has. Line 0 then has the floor.
    void call(int line, const sockaddr_in& far_end);
    void call(int line) { call(line, far_ends_.at(line).address()); }

    // From the far end of line 0.
    void send_rtp(std::string_view datagram);
    void send_rtcp(std::string_view datagram);

    // "wait MS", "floor MEMBER" (lines 0 and 1, radios 2 and 3), "speak" (a packet from radio 0),
    // "rtp DATAGRAM", "rtcp DATAGRAM", and "stream COUNT" (successors of the last RTP packet).
    verb_table verbs();

private:
    void give_floor(int member);
    void wait(std::chrono::milliseconds duration);
    void stream(int count);

    std::string codec_ = "alaw";
    std::string crypt_;
    std::vector<test::vox_link> members_;
    std::array<std::optional<test::vox_link>, 2> lines_;
    std::array<test::udp_peer, 2> far_ends_;
    channel_info channel_; // line 0's
    std::string last_rtp_;
    // vox exits when its relay has been failing for longer.
    std::chrono::milliseconds time_left_ = 3min;
};

} // namespace gw::fuzz
