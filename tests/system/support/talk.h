// The two moves of every conversation: a phone talks and radios send it, or the other way round.
#pragma once

#include "tests/system/support/baresip.h"
#include "tests/system/support/gateway.h"

namespace gw::test {

inline sound phone_speech()
{
    return speech("Dispatch calling every mobile unit.");
}

inline sound radio_speech()
{
    return speech("Roger that, loud and clear, over.");
}

inline testing::AssertionResult call_up(baresip& phone, const std::string& uri)
{
    phone.command("dial", uri);
    return phone.wait_for_event("CALL_ESTABLISHED");
}

// The phone, whose voice is phone_speech(), takes the floor and gives it back.
inline void phone_talks(baresip& phone, gateway& site)
{
    site.board.record("radio1");
    phone.send_info("PTT=ACTIVE");
    for (const char* radio : {"radio1", "radio2", "radio3"})
        EXPECT_TRUE(site.board.wait_for_tx(radio, true));
    EXPECT_TRUE(site.board.wait_for_speech("radio1", phone_speech()));
    phone.send_info("PTT=INACTIVE");
    for (const char* radio : {"radio1", "radio2", "radio3"})
        EXPECT_TRUE(site.board.wait_for_tx(radio, false));
}

// radio1 takes the floor, which shows in the transmit lines of the other two, and gives it back.
inline void radio_talks(gateway& site, const std::function<testing::AssertionResult()>& is_heard)
{
    site.board.command("radio1 press");
    for (const char* radio : {"radio2", "radio3"})
        EXPECT_TRUE(site.board.wait_for_tx(radio, true));
    EXPECT_FALSE(site.board.transmitting("radio1"));
    site.board.say("radio1", concatenate({silence(200ms), radio_speech()}));
    EXPECT_TRUE(is_heard());
    site.board.command("radio1 release");
    for (const char* radio : {"radio2", "radio3"})
        EXPECT_TRUE(site.board.wait_for_tx(radio, false));
}

inline sound gsm_speech()
{
    return speech("Supervisor speaking from my car.");
}

// The GSM caller, whose voice is gsm_speech(), takes the floor with "*", is heard on radio1 and
// wherever else `is_heard` listens, and gives the floor back with "#".
inline void gsm_talks(gateway& site, const std::function<testing::AssertionResult()>& is_heard)
{
    site.board.record("radio1");
    site.board.command("gsm keys *");
    ASSERT_TRUE(site.board.wait_for_tx("radio1", true));
    site.board.say("gsm", concatenate({silence(300ms), gsm_speech()}));
    EXPECT_TRUE(site.board.wait_for_speech("radio1", gsm_speech()));
    EXPECT_TRUE(is_heard());
    site.board.command("gsm keys #");
    EXPECT_TRUE(site.board.wait_for_tx("radio1", false));
}

inline void talk_both_ways(baresip& phone, gateway& site)
{
    phone_talks(phone, site);
    radio_talks(site, [&] { return phone.wait_for_speech(radio_speech()); });
}

// radio1 of one gateway is heard on the radios of the other, with which it is in a call.
inline void radio_talks_to(gateway& from, gateway& to)
{
    to.board.record("radio3");
    radio_talks(from, [&] { return to.board.wait_for_speech("radio3", radio_speech()); });
    EXPECT_TRUE(to.board.wait_for_event("radio3 tx on"));
    EXPECT_TRUE(to.board.wait_for_tx("radio3", false));
}

} // namespace gw::test
