// A SIP message as a test reads it: by a few lines of its own, not by the library under test.
#pragma once

#include "platform/clock.h"

#include <string>
#include <vector>

namespace gw::test {

struct sip_text {
    std::string raw; // empty for a message that did not come
    monotonic_time arrived{};

    explicit operator bool() const { return !raw.empty(); }

    std::string start_line() const;
    // "INVITE" for a request, "200" for a response.
    std::string kind() const;
    std::string request_uri() const;

    // Whatever the case of the name. Empty when there is none.
    std::string header(std::string_view name) const;
    std::vector<std::string> headers(std::string_view name) const;
    std::string tag(std::string_view header_name) const;
    int cseq() const;
    std::string cseq_method() const;
    std::string body() const;
};

// What a test adds to a message. A body is SDP unless a Content-Type is among the headers.
struct sip_extras {
    std::vector<std::string> headers;
    std::string body;
};

// Joins the start line and headers with the extras and a Content-Length.
std::string compose_sip(const std::vector<std::string>& lines, const sip_extras& extras);

struct audio_sdp {
    std::string address = "127.0.0.1";
    int port = 4000;
    std::string payloads = "0 8";
    std::vector<std::string> more = {}; // further lines, such as "a=ptime:30"

    std::string text() const;
};

inline const std::string hold_sdp = audio_sdp{.address = "0.0.0.0"}.text();

// What a phone sends: its codecs with their rtpmap lines, telephone events, a packet time and a
// direction. Its version goes up with each change of the session, and a refresh repeats it (RFC
// 3264 section 8).
std::string phone_sdp(int version, const std::string& direction = "a=sendrecv",
                      const std::string& address = "127.0.0.1", int port = 4000);

} // namespace gw::test
