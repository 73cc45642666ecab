// sigagent as its fuzzers meet it: number 200 on two lines at 127.0.0.1:5070, and a far end at
// 127.0.0.1:5060 that keeps track of the dialogs and of the agent's requests.
#pragma once

#include "tests/fuzz/engine/script.h"
#include "tests/fuzz/sigagent/guard_pages.h"
#include "tests/sigagent/support/agent_rig.h"

namespace gw::fuzz {

class agent_scene : public test::agent_rig {
public:
    agent_scene() : agent_rig{line_count, 5070, 5060} {}
    ~agent_scene() { agent.reset(); } // before guard_

    // The script chooses among these options of the agent, or "silent registrar".
    void start(const script& steps, const texts& choices, const texts& options = {});

    // The far end's verbs take a first line, then perhaps headers, then an empty line and a body:
    //   invite NUMBER, request METHOD, ack, cancel    in the current dialog; invite opens one
    //   outside METHOD                                a request outside any dialog
    //   respond STATUS [METHOD]                       to the agent's latest request of that method
    // Besides: "sip DATAGRAM", "dialog INDEX", "ui TEXT", "ui2 TEXT" and "wait MS".
    //
    // $via, $from, $to, $callid and $cseq stand for the headers of the agent's latest request, $id,
    // $far and $near for the current dialog's, $seq for a new number, $sdp for a plain offer and
    // $hold for one that holds the call.
    verb_table verbs();

    // Whatever came before: once the user has hung up and the time-outs have passed, nothing of it
    // may be left, and the next call must connect.
    void require_recovery();

private:
    static constexpr int line_count = 2;

    struct message {
        std::string first_line;
        test::sip_extras extras;
    };

    test::far_call& dialog() { return dialogs_.at(current_); }
    void open_dialog(test::far_call call);
    test::sip_text latest_request(std::string_view method = {}) const;
    std::string filled_in(std::string_view data);
    message message_of(std::string_view data);
    void respond(const message& response);
    void require_single_line_texts();

    std::optional<guard_pages> guard_;
    std::vector<test::far_call> dialogs_{peer.new_call()};
    size_t current_ = 0;
    bool answers_calls_ = false; // some options forward or refuse them
    int serial_ = 1000;
    std::chrono::milliseconds time_left_ = 5min;
};

// The options that change what the agent does with a SIP message or a user's command.
extern const texts behaviour_options;

} // namespace gw::fuzz
