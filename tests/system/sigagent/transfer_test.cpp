// Transfers by the real sigagent: those that it asks for, and those that it is asked for.
#include "common/text.h"
#include "tests/system/sigagent/gateway.h"
#include "tests/system/support/baresip.h"
#include "tests/system/support/capture.h"

namespace gw::test {
namespace {

// The party that calls the gateway is `first`. The target has the number 300, at the gateway's
// server.
class transfer : public gateway_test {
protected:
    void SetUp() override { start(); }

    // The server port is where each test's callee scenario listens, so a call to this URI reaches
    // `target`.
    std::string target_uri() const { return "sip:300@" + endpoint_text(loopback(server_port)); }

    // Hangs up straight after the number, without waiting for the target to answer, which is what
    // makes the transfer blind. A failed ASSERT only leaves this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void transfer_blind(baresip& phone)
    {
        phone.command("dial", "sip:200@" + address());
        ASSERT_TRUE(answers());
        ASSERT_TRUE(phone.wait_for_event("CALL_ESTABLISHED"));
        ui(":transfer");
        ui("300");
        ui("hu");
    }

    // Ends with the first party's NOTIFY of the outcome.
    void write_attended_transfer(int outcome)
    {
        first.invite("200", sdp).expect_response(200).ack();
        first.expect("INVITE", {"c=IN IP4 0.0.0.0"}).respond(200, sdp).expect("ACK");
        // %3B and %3D are the escaped ';' and '=' of a Replaces header carried inside a URI. They
        // stand for ";to-tag=sipp", the target's end of the consultation call.
        first.expect("REFER", {"Refer-to: <" + target_uri() + ".Replaces=.*%3Bto-tag%3Dsipp"});
        // The 202 only accepts the request. The outcome follows in the NOTIFY body, for example
        // "SIP/2.0 486 Status", and the terminated subscription says that no other will come.
        first.respond(202).request("NOTIFY", {{"Event: refer", "Subscription-State: terminated",
                                               "Content-Type: message/sipfrag"},
                                              format("SIP/2.0 %d Status\n", outcome)});
        first.expect_response(200);
        target.expect("INVITE").respond_to_invite(200, target_sdp).expect("ACK");
        // The consultation call ends with a BYE whether the outcome is 200 or 486, so both tests
        // share this step.
        target.expect("BYE").respond(200);
    }

    // Waits until the target hears the radio before hanging up, so the consultation call is up by
    // then. Hanging up sooner would test a different transfer.
    void transfer_attended()
    {
        ASSERT_TRUE(answers());
        ASSERT_TRUE(hears_radio(ear));
        ui(":transfer");
        ui("300");
        ASSERT_TRUE(hears_radio(target_ear));
        ui("hu");
    }

    // Ends with the gateway's NOTIFY of the outcome.
    void write_refer(const std::string& outcome)
    {
        first.invite("200", sdp).expect_response(200).ack();
        first.request("REFER", {{"Refer-To: <" + target_uri() + '>'}}).expect_response(202);
        first.expect("NOTIFY", {"Event: refer", "message/sipfrag", outcome}).respond(200);
    }

    // Members are built in this order and destroyed in reverse, so the capture runs before SetUp()
    // starts anything and outlives the members below it.
    checked_capture capture;
    udp_peer target_ear;
    const sipp_content target_sdp = sipp_sdp(target_ear.port());
    sipp_scenario first;
    sipp_scenario target{"300"};
};

TEST_F(transfer, blind_hands_the_caller_to_the_target)
{
    // Asking for "baresip" in the INVITE ties it to the phone, which has to place the new call
    // itself.
    target.expect("INVITE", {"baresip"}).respond_to_invite(200, target_sdp).expect("ACK");
    sipp callee{target, server_port};
    baresip phone{{}};
    ASSERT_NO_FATAL_FAILURE(transfer_blind(phone));
    EXPECT_TRUE(callee.succeeds());
    // Only a NOTIFY that the gateway understood makes it leave.
    EXPECT_TRUE(phone.child().wait_for_output("BYE sip:100"));
    EXPECT_TRUE(phone.wait_for_event("CALL_CLOSED"));
}

TEST_F(transfer, blind_to_a_busy_target_gives_the_caller_back)
{
    sipp callee{target.expect("INVITE").respond_to_invite(486).expect("ACK"), server_port};
    baresip phone{{}};
    ASSERT_NO_FATAL_FAILURE(transfer_blind(phone));
    EXPECT_TRUE(callee.succeeds());
    ASSERT_TRUE(told("display TRANSFER FAILED"));
    ui("hd");
    ASSERT_TRUE(told("callstate 100,"));
    // The digit travels inside the call that was taken back, so its arrival shows that the dialog
    // survived the failed transfer.
    phone.send_info("Signal=5");
    EXPECT_TRUE(told("DTMF 5"));
}

TEST_F(transfer, attended_ends_both_calls_of_the_gateway)
{
    write_attended_transfer(200);
    first.expect("BYE").respond(200);
    sipp callee{target, server_port};
    sipp caller{first, free_port(), address()};
    ASSERT_NO_FATAL_FAILURE(transfer_attended());
    EXPECT_TRUE(caller.succeeds());
    EXPECT_TRUE(callee.succeeds());
}

TEST_F(transfer, attended_that_fails_ends_the_consultation_and_gives_the_caller_back)
{
    write_attended_transfer(486);
    // This re-INVITE with a=sendrecv undoes the hold. It is the caller's last step, so the caller
    // is judged only after "hd".
    first.expect("INVITE", {"a=sendrecv"}).respond(200, sdp).expect("ACK");
    sipp callee{target, server_port};
    sipp caller{first, free_port(), address()};
    ASSERT_NO_FATAL_FAILURE(transfer_attended());
    EXPECT_TRUE(callee.succeeds());
    ASSERT_TRUE(told("display TRANSFER FAILED"));
    ui("hd");
    EXPECT_TRUE(caller.succeeds());
    EXPECT_TRUE(hears_radio(ear));
}

TEST_F(transfer, received_moves_the_gateway_to_the_target)
{
    write_refer("SIP/2.0 200 OK");
    first.expect("BYE").respond(200);
    target.expect("INVITE").respond_to_invite(180).respond_to_invite(200, target_sdp).expect("ACK");
    // The callee starts before the caller, because the REFER follows directly on the caller's ACK
    // and the gateway may then call the target at once.
    sipp callee{target, server_port};
    sipp caller{first, free_port(), address()};
    ASSERT_TRUE(answers());
    EXPECT_TRUE(told("callstate 300,"));
    EXPECT_TRUE(callee.succeeds());
    EXPECT_TRUE(caller.succeeds());
    EXPECT_TRUE(hears_radio(target_ear));
}

TEST_F(transfer, received_with_a_busy_target_leaves_the_call_as_it_was)
{
    // The target refuses with 486, yet the NOTIFY is expected to say 480: the gateway reports a
    // status of its own. No BYE is scripted for the caller, whose call goes on.
    write_refer("SIP/2.0 480 Remote Busy");
    sipp callee{target.expect("INVITE").respond_to_invite(486).expect("ACK"), server_port};
    sipp caller{first, free_port(), address()};
    ASSERT_TRUE(answers());
    EXPECT_TRUE(callee.succeeds());
    EXPECT_TRUE(caller.succeeds());
    EXPECT_TRUE(hears_radio(ear));
}

} // namespace
} // namespace gw::test
