// A line as its user sees it: keys in, texts out.
#pragma once

#include "common/text.h"
#include "tests/sigagent/support/agent_rig.h"

#include <gtest/gtest.h>

namespace gw::test {

using sigagent::line_state;

class line_fixture : public testing::Test, public agent_rig {
protected:
    using agent_rig::agent_rig;

    line_state state() { return line().state; }

    // What the line says to this command alone.
    texts press(std::string_view command)
    {
        take_ui();
        ui(command);
        return take_ui();
    }

    // Lifts the handset and dials.
    sip_text dial(const std::string& number)
    {
        ui("hd");
        press(number);
        return peer.take("INVITE");
    }

    // For a key that holds or retrieves a call: the far end accepts the re-INVITE.
    texts press_and_accept(std::string_view key)
    {
        texts told = press(key);
        while (const sip_text reinvite = peer.take("INVITE"))
            peer.answer(reinvite);
        peer.inbox.clear();
        return told;
    }

    // A caller who finds the line busy.
    far_call add_waiting_call(const std::string& from = "300")
    {
        far_call call = peer.invite({.body = audio_sdp{}.text()}, "200", from);
        peer.inbox.clear();
        return call;
    }

    struct two_calls {
        far_call held;
        far_call current;
    };

    // 100 on hold, and talking to 300.
    two_calls connect_two()
    {
        far_call held = connect_incoming("100");
        press_and_accept("hf");
        return {held, connect_outgoing("300")};
    }

    sip_text reinvite(far_call& call, const std::string& sdp)
    {
        peer.request(call, "INVITE", {.body = sdp});
        return peer.ack(call);
    }

    void report_transfer(far_call& call, int status)
    {
        peer.request(call, "NOTIFY",
                     {{"Event: refer", "Content-Type: message/sipfrag"},
                      format("SIP/2.0 %d Outcome\r\n", status)});
    }

    std::string uri(const std::string& user) const { return "sip:" + user + '@' + peer.address(); }

    bool calls(const sip_text& invite, const std::string& user) const
    {
        return invite.request_uri() == uri(user) + ";transport=udp";
    }

    // The wall clock as a call-detail record gives it.
    std::string now()
    {
        return std::to_string(
            std::chrono::floor<std::chrono::seconds>(clock.wall_now()).time_since_epoch().count());
    }

    void expect_no_call_left()
    {
        EXPECT_FALSE(line().cur_call);
        EXPECT_TRUE(line().pending_calls.empty());
        EXPECT_TRUE(line().ct_sessions.empty());
        EXPECT_EQ(vox().media_sessions(), 0u);
    }
};

inline std::string state_message(const std::string& state, const std::string& text = {})
{
    return "STATE CCP/1.0\nphone-state: " + state + "\n" + text + "\n\n";
}

inline bool holds(const sip_text& invite)
{
    return contains(invite.body(), "c=IN IP4 0.0.0.0");
}

} // namespace gw::test

#define EXPECT_TEXTS(actual, ...) EXPECT_EQ(actual, (::gw::test::texts{__VA_ARGS__}))
