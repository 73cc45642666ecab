#include "tests/sigagent/support/sip_text.h"

#include "common/text.h"

#include <algorithm>

namespace gw::test {
namespace {

constexpr std::string_view end_of_headers = "\r\n\r\n";

std::string word(const std::string& text, size_t index)
{
    const auto words = split(text, ' ');
    return index < words.size() ? std::string{words[index]} : "";
}

} // namespace

std::string sip_text::start_line() const
{
    return raw.substr(0, raw.find('\r'));
}

std::string sip_text::kind() const
{
    return word(start_line(), raw.starts_with("SIP/") ? 1 : 0);
}

std::string sip_text::request_uri() const
{
    return word(start_line(), 1);
}

std::vector<std::string> sip_text::headers(std::string_view name) const
{
    std::vector<std::string> values;
    const std::string prefix = std::string{name} + ':';
    for (const auto line : split(std::string_view{raw}.substr(0, raw.find(end_of_headers)), '\n')) {
        if (istarts_with(line, prefix))
            values.emplace_back(trim(line.substr(prefix.size())));
    }
    return values;
}

std::string sip_text::header(std::string_view name) const
{
    const auto values = headers(name);
    return values.empty() ? "" : values.front();
}

std::string sip_text::tag(std::string_view header_name) const
{
    constexpr std::string_view mark = ";tag=";
    const std::string value = header(header_name);
    const size_t at = value.find(mark);
    if (at == std::string::npos)
        return "";
    const std::string rest = value.substr(at + mark.size());
    return rest.substr(0, rest.find(';'));
}

int sip_text::cseq() const
{
    return leading_int(header("CSeq"));
}

std::string sip_text::cseq_method() const
{
    return word(header("CSeq"), 1);
}

std::string sip_text::body() const
{
    const size_t at = raw.find(end_of_headers);
    return at == std::string::npos ? "" : raw.substr(at + end_of_headers.size());
}

std::string compose_sip(const std::vector<std::string>& lines, const sip_extras& extras)
{
    std::string text;
    for (const auto* part : {&lines, &extras.headers}) {
        for (const std::string& line : *part)
            text += line + "\r\n";
    }
    if (!extras.body.empty() && sip_text{text}.header("Content-Type").empty())
        text += "Content-Type: application/sdp\r\n";
    return text + format("Content-Length: %zu\r\n\r\n", extras.body.size()) + extras.body;
}

std::string audio_sdp::text() const
{
    std::string sdp = format("v=0\r\no=peer 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 %s\r\nt=0 0\r\n"
                             "m=audio %d RTP/AVP %s\r\n",
                             address.c_str(), port, payloads.c_str());
    for (const std::string& line : more)
        sdp += line + "\r\n";
    return sdp;
}

std::string phone_sdp(int version, const std::string& direction, const std::string& address,
                      int port)
{
    return format("v=0\r\no=- 8000 %d IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 %s\r\nt=0 0\r\n"
                  "m=audio %d RTP/AVP 8 0 101\r\na=rtpmap:8 PCMA/8000\r\n"
                  "a=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n"
                  "a=fmtp:101 0-16\r\na=ptime:20\r\n%s\r\n",
                  version, address.c_str(), port, direction.c_str());
}

} // namespace gw::test
