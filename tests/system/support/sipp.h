// SIPp as the far end of one call, following a scenario that the test writes step by step.
#pragma once

#include "tests/support/network.h"
#include "tests/system/support/process.h"

#include <gtest/gtest.h>

namespace gw::test {

// What a message carries besides the headers of its dialog. SIPp's [keywords] may appear in it.
struct sipp_content {
    std::vector<std::string> headers;
    std::string body; // SDP unless a Content-Type is among the headers
};

// The media line of G.711 A-law at this port.
std::string sipp_audio(uint16_t rtp_port);
// An offer or answer of these media lines. The address "0.0.0.0" means hold.
sipp_content sipp_sdp(const std::string& media, const std::string& address = "127.0.0.1");
sipp_content sipp_sdp(uint16_t rtp_port, const std::string& address = "127.0.0.1");

// The first step decides the role: SIPp calls when it sends, and is called when it expects. It
// passes over messages that the next step does not expect. `checks` are extended regular
// expressions that the whole message must match.
class sipp_scenario {
public:
    using patterns = std::vector<std::string>;

    explicit sipp_scenario(std::string user = "100") : user_{std::move(user)} {}

    // The first INVITE of a caller, to that number at the address that SIPp is aimed at.
    sipp_scenario& invite(const std::string& number, const sipp_content& content);
    sipp_scenario& cancel();
    // A later request of the dialog.
    sipp_scenario& request(const std::string& method, const sipp_content& content = {});
    sipp_scenario& expect_response(int status, const patterns& checks = {});
    // For the final response to our last INVITE.
    sipp_scenario& ack(const sipp_content& content = {});

    sipp_scenario& expect(const std::string& method, const patterns& checks = {});
    // The same, and the request must carry valid digest credentials.
    sipp_scenario& expect_authorised(const std::string& method, const std::string& login,
                                     const std::string& password);
    // To the last request; and to the INVITE that made SIPp the callee, whatever came since.
    sipp_scenario& respond(int status, const sipp_content& content = {});
    sipp_scenario& respond_to_invite(int status, const sipp_content& content = {});

    // Sends the last message once more, as if it had had no effect.
    sipp_scenario& repeat();
    // Lets the scenario see retransmissions, which SIPp otherwise sends and absorbs by itself.
    sipp_scenario& with_losses();

    // Registers `contact` for the user, through the registrar's challenge.
    sipp_scenario& bind(const std::string& contact, const std::string& password);

private:
    friend class sipp;

    sipp_scenario& send(const std::vector<std::string>& lines, const sipp_content& content);
    sipp_scenario& receive(const std::string& what, const patterns& checks, std::string actions);
    std::string contact() const;
    std::vector<std::string> request_lines(const std::string& method, const std::string& uri,
                                           const std::string& branch, int cseq) const;
    std::string xml() const;

    std::string user_;
    std::string callee_uri_; // empty when SIPp is called
    std::string steps_;
    std::string last_sent_;
    std::vector<std::string> variables_;
    int cseq_ = 0;
    int invite_cseq_ = 0;
    int last_status_ = 0;
    bool in_dialog_ = false;
    bool invite_is_last_ = false; // else only its top Via is known
    bool losses_ = false;
};

class sipp {
public:
    // A scenario that calls is aimed at `remote`, "address:port". One that is called listens on
    // return. It sends from `local`, an address of the current network namespace.
    explicit sipp(const sipp_scenario& scenario, uint16_t port = free_port(),
                  const std::string& remote = "", const std::string& local = "127.0.0.1");

    // "127.0.0.1:port"
    std::string address() const { return endpoint_text(loopback(port_)); }

    // Waits for the end of the scenario. A failure shows every message so far.
    testing::AssertionResult succeeds();

private:
    std::vector<std::string> prepare(const sipp_scenario& scenario, const std::string& remote,
                                     const std::string& local) const;
    std::string file(const char* suffix) const;

    uint16_t port_;
    process child_;
};

} // namespace gw::test
