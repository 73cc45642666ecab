// Whether each call's channel sends our audio when a road ends: a call that talks is heard, a call
// on hold hears nothing of the talk group.
#include "sigagent/ua/media.h"
#include "tests/sigagent/line/line_fixture.h"

namespace gw::test {
namespace {

using sigagent::pending_substate;
using enum line_state;

// What the far end hears of the line's current call.
enum class heard { yes, no, no_call };

// Directions are the far end's view. One that only sends does not listen, so we must not send to
// it; one that only receives does listen, so we still send.
const std::string sendonly_answer = audio_sdp{.payloads = "0", .more = {"a=sendonly"}}.text();
const std::string inactive_answer = audio_sdp{.payloads = "0", .more = {"a=inactive"}}.text();
const std::string recvonly_answer = audio_sdp{.payloads = "0", .more = {"a=recvonly"}}.text();
// Offers an image stream and no audio at all.
const std::string fax_sdp = "v=0\r\no=peer 1 2 IN IP4 127.0.0.1\r\ns=-\r\n"
                            "c=IN IP4 127.0.0.1\r\nt=0 0\r\nm=image 4400 udptl t38\r\n";

// One way to bring a line into a state: `options` go to `start`, `drive` performs the steps, and
// `end` and `current` are what must hold afterwards. `heard::no_call` demands that the line has no
// current call, whereas `heard::no` demands one that is silent.
struct road {
    std::string name;
    texts options;
    std::function<void(struct channels&)> drive;
    line_state end;
    heard current = heard::yes;
    bool from_idle = false; // else from an incoming call, answered
};

// GoogleTest finds this overload by argument type and prints a failing road by its name instead of
// its raw bytes.
void PrintTo(const road& r, std::ostream* out)
{
    *out << r.name;
}

// The using-declaration makes the listed helpers public here, since the roads are lambdas outside
// the class and reach the fixture only through a reference.
struct channels : line_fixture, testing::WithParamInterface<road> {
    // For the roads.
    using line_fixture::add_waiting_call, line_fixture::dial, line_fixture::press,
        line_fixture::press_and_accept, line_fixture::reinvite;

    // Whether the channel of the call sends our audio to the far end.
    bool heard_by_far_end(const sigagent::call& c)
    {
        const channel_info* channel = sigagent::call_get_channel_info(c);
        // The local RTP port is the key by which `vox()` knows a channel. The result is empty both
        // for a call without a port and for a port that `vox()` has no answer for.
        const auto sends = channel && channel->local_rtp ? vox().sends(port_of(*channel->local_rtp))
                                                         : std::nullopt;
        // Records the failure but lets the test go on. Returning false alone would satisfy the
        // checks that expect silence, so a missing channel has to be reported here.
        EXPECT_TRUE(sends.has_value()) << "a call without a channel";
        return sends.value_or(false);
    }

    // A channel that sends, or would send once switched on, goes where the far end's latest SDP
    // asks, which a far end that moves changes with each.
    void expect_aimed_where_asked(const sigagent::call& c, const char* which)
    {
        const channel_info* channel = sigagent::call_get_channel_info(c);
        const auto target = channel && channel->local_rtp
                                ? vox().sends_to(port_of(*channel->local_rtp))
                                : std::nullopt;
        // The peer files the address of its audio under the Call-ID of the dialog. A call that has
        // no dialog yet is looked up as not found.
        const auto asked = c.dialog ? peer.audio_at.find(c.dialog->call_id) : peer.audio_at.end();
        // Passes without a check when the channel has no target or the peer has asked for none,
        // because there is nothing to compare.
        if (target && !target->empty() && asked != peer.audio_at.end()) {
            EXPECT_EQ(*target, asked->second) << which;
        }
    }

    // Every call but the current one and a member of its conference is on hold, or rings.
    void expect_only_current_heard(heard current)
    {
        const sigagent::call* talking = line().cur_call.get();
        // Compares in both directions: a missing current call fails unless the road expects none,
        // and a present one fails if it does.
        EXPECT_EQ(current == heard::no_call, !talking);
        if (talking) {
            EXPECT_EQ(heard_by_far_end(*talking), current == heard::yes) << "current call";
            expect_aimed_where_asked(*talking, "current call");
        }
        for (const sigagent::call& other : line().pending_calls) {
            expect_aimed_where_asked(other, "pending call");
            // A conference partner is pending in the line's books, yet it takes part in the talk
            // and must be heard. A waiting call still rings, so its sending is not checked at all;
            // the rest must be silent.
            if (other.substate == pending_substate::conference) {
                EXPECT_TRUE(heard_by_far_end(other)) << "conference partner";
            } else if (other.substate != pending_substate::waiting) {
                EXPECT_FALSE(heard_by_far_end(other)) << "held call";
            }
        }
        for (const sigagent::ct_session& session : line().ct_sessions) {
            // Either side of a transfer may be empty. Where a call exists it must be silent, even
            // if the road ends idle with no current call.
            for (const auto* c : {session.first_call.get(), session.second_call.get()}) {
                if (c) {
                    EXPECT_FALSE(heard_by_far_end(*c)) << "call of a transfer";
                    expect_aimed_where_asked(*c, "call of a transfer");
                }
            }
        }
    }

    far_call refer_to_300(far_call& call)
    {
        peer.request(call, "REFER", {{"Refer-To: <" + uri("300") + ">"}});
        // Taking the 202 here leaves the INVITE to 300 as the road's next step, to be answered or
        // refused.
        EXPECT_TRUE(peer.take("202"));
        return call;
    }

    // The call of the road held, and talking to 300.
    far_call hold_and_call_300()
    {
        press_and_accept("hf");
        return connect_outgoing("300");
    }

    // The call of the road, taken over by an announcement that 300 answers sendonly.
    void hand_over_to_a_source_that_only_sends()
    {
        // Replaces `call`, so that later re-INVITEs by the road go to the announcement. Roads
        // using this start from idle.
        call = peer.answer(dial("300"), {.body = sendonly_answer});
    }

    // Our hold and retrieve, the far end answering the retrieve with `answer`.
    void hold_and_retrieve_answered(const std::string& answer)
    {
        // The hold is accepted in the usual way, but the retrieve is answered by hand because its
        // SDP is what these roads vary.
        press_and_accept(":hold");
        press(":hold");
        peer.answer(peer.take("INVITE"), {.body = answer});
    }

    void consult_300()
    {
        press_and_accept(":transfer");
        ui("300\n");
        // The consultation call is not placed at once: while a call is held, digits wait for a
        // hang-up that would make them a blind transfer. Only after about two seconds is there an
        // INVITE to take.
        run_for(2100ms);
    }

    far_call call;
};

const sip_extras replacing(const far_call& old)
{
    // The new INVITE names the old call by its Call-ID and offers audio on a port of its own.
    return {{"Replaces: " + old.call_id + ";to-tag=a;from-tag=b"}, audio_sdp{.port = 4200}.text()};
}

// A source that only sends, which then offers `sdp`.
road offer_to_a_source_that_only_sends(const std::string& name, const std::string& sdp,
                                       line_state end)
{
    // The lambda copies `sdp`, as it runs long after the argument of this function is gone.
    return {"source_that_only_sends_" + name,
            {},
            [sdp](channels& t) {
                t.hand_over_to_a_source_that_only_sends();
                t.reinvite(t.call, sdp);
            },
            end,
            heard::no,
            true};
}

// Some rows copy `sendonly_answer` and `inactive_answer` while this table is being initialised, so
// those strings must stay defined above it. A row that leaves out the last two fields starts from
// an answered incoming call and expects the current call to be heard.
const road roads[] = {
    {"incoming_call", {}, [](channels&) {}, connected},
    {"outgoing_call",
     {},
     [](channels& t) { t.peer.answer(t.dial("300")); },
     connected,
     heard::yes,
     true},
    {"outgoing_call_after_early_media",
     {},
     [](channels& t) {
         const sip_text invite = t.dial("300");
         t.peer.respond(invite, 183, {.body = audio_sdp{}.text()});
         t.peer.answer(invite);
     },
     connected,
     heard::yes,
     true},
    {"early_media_that_moves",
     {},
     [](channels& t) {
         const sip_text invite = t.dial("300");
         t.peer.respond(invite, 183, {.body = audio_sdp{}.text()});
         // The second 183 asks for another address, since the peer moves with each SDP. The call
         // is still unanswered, yet our audio must already flow, and to the newer address.
         t.peer.respond(invite, 183, {.body = audio_sdp{}.text()});
     },
     remote_in_prog,
     heard::yes,
     true},
    {"outgoing_call_answered_by_a_source_that_only_sends",
     {},
     [](channels& t) { t.peer.answer(t.dial("300"), {.body = sendonly_answer}); },
     connected,
     heard::no,
     true},
    {"outgoing_call_answered_after_ringing_by_a_source_that_only_sends",
     {},
     [](channels& t) {
         const sip_text invite = t.dial("300");
         t.peer.respond(invite, 180);
         t.peer.answer(invite, {.body = sendonly_answer});
     },
     connected,
     heard::no,
     true},
    {"outgoing_call_answered_by_a_source_that_only_sends_after_early_media",
     {},
     [](channels& t) {
         const sip_text invite = t.dial("300");
         t.peer.respond(invite, 183, {.body = audio_sdp{}.text()});
         // Early media went both ways, so this answer has to switch our sending off again.
         t.peer.answer(invite, {.body = sendonly_answer});
     },
     connected,
     heard::no,
     true},
    {"source_that_only_sends_held_and_retrieved",
     {},
     [](channels& t) {
         t.hand_over_to_a_source_that_only_sends();
         // Ending our own hold must not be taken as leave to send: the answer to the retrieve
         // decides, and it is sendonly again.
         t.hold_and_retrieve_answered(sendonly_answer);
     },
     connected,
     heard::no,
     true},
    {"source_that_only_sends_held_and_retrieved_talking_both_ways",
     {},
     [](channels& t) {
         t.hand_over_to_a_source_that_only_sends();
         t.hold_and_retrieve_answered(audio_sdp{}.text());
     },
     connected,
     heard::yes,
     true},
    {"source_that_only_sends_retrieved_by_its_own_reinvite",
     {},
     [](channels& t) {
         t.hand_over_to_a_source_that_only_sends();
         t.press_and_accept(":hold");
         // The far end's offer alone ends our hold here; the user presses nothing more.
         t.reinvite(t.call, audio_sdp{}.text());
     },
     connected,
     heard::yes,
     true},
    {"source_that_only_sends_turns_to_talk_both_ways",
     {},
     [](channels& t) {
         t.hand_over_to_a_source_that_only_sends();
         t.reinvite(t.call, audio_sdp{}.text());
     },
     connected,
     heard::yes,
     true},
    {"source_that_only_sends_keeps_its_transfer_abandoned",
     {},
     [](channels& t) {
         t.hand_over_to_a_source_that_only_sends();
         t.press_and_accept(":transfer");
         t.press(":transfer");
         // Giving up the transfer retrieves the call, and the renewed sendonly answer must keep it
         // silent.
         t.peer.answer(t.peer.take("INVITE"), {.body = sendonly_answer});
     },
     connected,
     heard::no,
     true},
    {"source_that_only_sends_refuses_our_hold_in_mode_5",
     {"--mode", "5"},
     [](channels& t) {
         t.hand_over_to_a_source_that_only_sends();
         t.ui(":hold");
         // A refused hold leaves the call as it was before, which for this source means connected
         // but silent. The same refusal on an ordinary call below leaves it heard.
         t.peer.respond(t.peer.take("INVITE"), 488);
     },
     connected,
     heard::no,
     true},
    {"retrieve_answered_sendonly",
     {},
     [](channels& t) { t.hold_and_retrieve_answered(sendonly_answer); },
     connected,
     heard::no},
    {"retrieve_answered_recvonly",
     {},
     [](channels& t) { t.hold_and_retrieve_answered(recvonly_answer); },
     connected},
    {"outgoing_call_answered_inactive",
     {},
     [](channels& t) { t.peer.answer(t.dial("300"), {.body = inactive_answer}); },
     held_on_dialing,
     heard::no,
     true},
    {"answered_on_hold_then_retrieved",
     {},
     [](channels& t) {
         far_call answered = t.peer.answer(t.dial("300"), {.body = hold_sdp});
         // The call was answered on hold, so nothing was sent until this offer.
         t.reinvite(answered, audio_sdp{}.text());
     },
     connected,
     heard::yes,
     true},

    {"our_hold", {}, [](channels& t) { t.press_and_accept(":hold"); }, holding, heard::no_call},
    {"our_hold_refused_in_mode_5",
     {"--mode", "5"},
     [](channels& t) {
         t.ui(":hold");
         t.peer.respond(t.peer.take("INVITE"), 488);
     },
     connected},
    {"our_hold_then_hung_up_and_retrieved_by_the_far_end",
     {},
     [](channels& t) {
         t.press_and_accept(":hold");
         t.ui("hu");
         // The held call outlives the hang-up. The far end's offer revives it, and lifting the
         // handset then connects the user to it.
         t.reinvite(t.call, audio_sdp{}.text());
         t.ui("hd");
     },
     connected},
    offer_to_a_source_that_only_sends("refreshes_its_session", sendonly_answer, connected),
    offer_to_a_source_that_only_sends("holds_by_direction", inactive_answer, held),
    offer_to_a_source_that_only_sends("holds_by_address", hold_sdp, held),
    {"held_by_the_far_end", {}, [](channels& t) { t.reinvite(t.call, hold_sdp); }, held, heard::no},
    {"held_by_both_ends",
     {},
     [](channels& t) {
         t.press_and_accept(":hold");
         // Our hold alone ends in `holding` without a current call. Once the far end holds too,
         // the line is in `held` and the call is current again, though silent.
         t.reinvite(t.call, hold_sdp);
     },
     held,
     heard::no},

    {"flash_and_flash_back",
     {},
     [](channels& t) {
         t.press_and_accept("hf");
         t.press_and_accept("hf");
     },
     connected},
    {"second_call_beside_a_held_one", {}, [](channels& t) { t.hold_and_call_300(); }, connected},
    {"two_calls_swapped",
     {},
     [](channels& t) {
         t.hold_and_call_300();
         t.press_and_accept("hf");
     },
     connected},
    {"waiting_call_taken",
     {},
     [](channels& t) {
         far_call waiting = t.add_waiting_call();
         t.press("hf");
         t.peer.ack(waiting);
         // This INVITE is the one that puts the first call on hold; the waiting call has already
         // been answered.
         t.peer.answer(t.peer.take("INVITE"));
     },
     connected},
    {"waiting_call_answered_and_held_by_dispatch",
     {"--dispatch"},
     [](channels& t) {
         far_call waiting = t.add_waiting_call();
         t.ui("DISPATCH 1");
         t.peer.ack(waiting);
         // The waiting call is answered first, and the hold of the other call follows only after a
         // short delay.
         t.run_for(200ms);
         t.peer.answer(t.peer.take("INVITE"));
     },
     connected},
    {"current_call_held_for_the_waiting_one_by_dispatch",
     {"--dispatch"},
     [](channels& t) {
         far_call waiting = t.add_waiting_call();
         t.ui("DISPATCH 5");
         // The reverse order of the road above: the current call's hold is answered before the
         // waiting call is connected.
         t.peer.answer(t.peer.take("INVITE"));
         t.peer.ack(waiting);
     },
     connected},

    {"conference",
     {},
     [](channels& t) {
         t.hold_and_call_300();
         t.press_and_accept(":conf");
     },
     local_conf},
    {"conference_that_the_gateway_refuses",
     {},
     [](channels& t) {
         // Without a mixed conference only one of the two calls may stay heard, so the partner
         // that was fetched for it has to fall silent again.
         t.vox().refuses_conference = true;
         t.hold_and_call_300();
         t.press_and_accept(":conf");
     },
     connected},
    {"conference_that_the_gateway_refuses_beside_a_source_that_only_sends",
     {},
     [](channels& t) {
         t.vox().refuses_conference = true;
         t.press_and_accept("hf");
         t.ui("300");
         t.peer.answer(t.peer.take("INVITE"), {.body = sendonly_answer});
         t.press_and_accept(":conf");
     },
     connected,
     heard::no},
    {"conference_member_moves",
     {},
     [](channels& t) {
         far_call current = t.hold_and_call_300();
         t.press_and_accept(":conf");
         // A member that changes its address must be followed without leaving the conference.
         t.reinvite(current, audio_sdp{}.text());
     },
     local_conf},
    {"conference_left_by_one_member",
     {},
     [](channels& t) {
         far_call current = t.hold_and_call_300();
         t.press_and_accept(":conf");
         // The member that leaves is the current call, so the partner has to take its place and go
         // on being heard.
         t.peer.request(current, "BYE");
     },
     connected},
    {"network_conference_in_mode_2",
     {"--mode", "2"},
     [](channels& t) {
         t.press_and_accept("hf");
         t.ui("300");
         t.run_for(2100ms); // digits with a held call wait for a hang-up that would transfer it
         t.peer.answer(t.peer.take("INVITE"));
         t.ui(":conf");
         // In this mode the key sends a REFER instead of joining the calls locally, so the line
         // stays `connected` and the first call stays held.
         t.peer.respond(t.peer.take("REFER"), 202);
     },
     connected},

    {"blind_transfer",
     {},
     [](channels& t) {
         t.press_and_accept(":transfer");
         t.ui("300\n");
         // Hanging up before the digits' waiting time is over is what turns them into a REFER.
         t.ui("hu");
         t.peer.respond(t.peer.take("REFER"), 202);
     },
     idle,
     heard::no_call},
    {"transfer_abandoned",
     {},
     [](channels& t) {
         t.press_and_accept(":transfer");
         t.press_and_accept(":transfer");
     },
     connected},
    {"consultation_answered",
     {},
     [](channels& t) {
         t.consult_300();
         t.peer.answer(t.peer.take("INVITE"));
     },
     connected},
    {"consultation_refused_and_given_up",
     {},
     [](channels& t) {
         t.consult_300();
         t.peer.respond(t.peer.take("INVITE"), 486);
         t.press_and_accept(":transfer");
     },
     connected},
    {"failed_transfer_taken_back",
     {},
     [](channels& t) {
         t.press_and_accept(":transfer");
         t.ui("300\n");
         t.ui("hu");
         t.peer.respond(t.peer.take("REFER"), 603);
         // The call was held for the transfer and survives the refusal, so lifting the handset can
         // retrieve it.
         t.press_and_accept("hd");
     },
     connected},
    {"consultation_placed_at_once_in_mode_5",
     {"--mode", "5"},
     [](channels& t) {
         t.press_and_accept(":transfer");
         t.ui("300");
         // No waiting time has to pass here, unlike in `consult_300`.
         t.peer.answer(t.peer.take("INVITE"));
     },
     connected},
    {"transfer_at_once_in_mode_1",
     {"--mode", "1"},
     [](channels& t) {
         t.press_and_accept(":transfer");
         // The number alone completes the transfer in this mode, with no hang-up.
         t.ui("300\n");
     },
     idle,
     heard::no_call},
    {"transfer_key_without_a_held_call_in_mode_3",
     {"--mode", "3"},
     [](channels& t) { t.press_and_accept(":transfer"); },
     ct_dial,
     heard::no_call},
    {"flash_sent_to_the_network_in_mode_4",
     {"--mode", "4"},
     [](channels& t) { t.ui("hf"); },
     connected},

    {"fax_offered_by_the_far_end_and_back",
     {"--t38"},
     [](channels& t) {
         t.reinvite(t.call, fax_sdp);
         // Audio must be sent again once the fax is over, and to the address in this latest offer.
         t.reinvite(t.call, audio_sdp{}.text());
     },
     connected},
    {"our_fax_and_back_by_the_far_end",
     {"--t38"},
     [](channels& t) {
         t.ui("ced");
         t.peer.answer(t.peer.take("INVITE"), {.body = fax_sdp});
         t.reinvite(t.call, audio_sdp{}.text());
     },
     connected},

    {"received_transfer_answered",
     {},
     [](channels& t) {
         t.refer_to_300(t.call);
         t.peer.answer(t.peer.take("INVITE"));
     },
     connected},
    {"received_transfer_to_a_busy_target",
     {},
     [](channels& t) {
         t.refer_to_300(t.call);
         t.peer.respond(t.peer.take("INVITE"), 486);
     },
     connected},
    {"received_transfer_to_a_busy_target_while_the_referrer_moves",
     {},
     [](channels& t) {
         t.refer_to_300(t.call);
         const sip_text target = t.peer.take("INVITE");
         t.reinvite(t.call, audio_sdp{}.text());
         // The target is refused only after the referrer has moved, so falling back to the old
         // call must use its new address rather than the one in use when the transfer began.
         t.peer.respond(target, 486);
     },
     connected},
    {"received_transfer_while_held",
     {},
     [](channels& t) {
         t.reinvite(t.call, hold_sdp);
         t.refer_to_300(t.call);
         // The new call must be heard although the call it came from was on hold.
         t.peer.answer(t.peer.take("INVITE"));
     },
     connected},
    {"replaces_of_the_current_call",
     {},
     [](channels& t) { t.peer.ack(t.call = t.peer.invite(replacing(t.call), "200", "300")); },
     connected},
    {"replaces_of_a_held_call",
     {},
     [](channels& t) {
         t.press_and_accept(":hold");
         // The replacement inherits the place of the held call: it must be as silent as that one
         // was, and the line stays in `holding`.
         t.peer.ack(t.call = t.peer.invite(replacing(t.call), "200", "300"));
     },
     holding,
     heard::no_call},
};

// Hold and retrieve from either side, in the default mode and in each operating mode.
const road hold_roads[] = {
    {"our_hold_and_retrieve",
     {},
     [](channels& t) {
         t.press_and_accept(":hold");
         t.press_and_accept(":hold");
     },
     connected},
    {"our_hold_retrieved_by_the_far_end",
     {},
     [](channels& t) {
         t.press_and_accept(":hold");
         // The user's hold is lifted by the far end's offer, without a second press.
         t.reinvite(t.call, audio_sdp{}.text());
     },
     connected},
    {"held_by_the_far_end_and_retrieved",
     {},
     [](channels& t) {
         t.reinvite(t.call, hold_sdp);
         t.reinvite(t.call, audio_sdp{}.text());
     },
     connected},
};

std::vector<road> all_roads()
{
    std::vector<road> all{std::begin(roads), std::end(roads)};
    // The empty string stands for the default mode, giving 6 runs of 3 roads, 18 in addition to
    // the table above.
    for (const char* mode : {"", "1", "2", "3", "4", "5"}) {
        // Taken by value, because name and options are changed for each mode while the table stays
        // constant.
        for (road r : hold_roads) {
            if (*mode) {
                // GoogleTest needs a distinct name for each parameter, so the same road in another
                // mode gets a suffix.
                r.name += std::string{"_in_mode_"} + mode;
                r.options = {"--mode", mode};
            }
            all.push_back(std::move(r));
        }
    }
    return all;
}

TEST_P(channels, after_each_road_only_the_call_that_talks_is_heard)
{
    start(GetParam().options);
    // Set before the first call, so that each SDP of the far end asks for a new address and a
    // channel still aimed at an old one is noticed.
    peer.moves = true;
    if (!GetParam().from_idle)
        call = connect_incoming();
    GetParam().drive(*this);
    EXPECT_EQ(state(), GetParam().end);
    expect_only_current_heard(GetParam().current);
}

// The road's name becomes part of the test's name, so it may contain only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(roads, channels, testing::ValuesIn(all_roads()),
                         [](const auto& row) { return row.param.name; });

} // namespace
} // namespace gw::test
