// SIP texts as the log shows them.
#include "common/text.h"
#include "sigagent/sipstack/serialise.h"

#include <algorithm>

namespace gw::sigagent {
namespace {

constexpr std::string_view hidden = "***";

// Where the secret part of a line begins, if it has one. A digest gives nothing away.
size_t secret_start(std::string_view line)
{
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return colon;
    const std::string_view name = trim(line.substr(0, colon));
    const bool credentials = iequals(name, "Authorization") || iequals(name, "Proxy-Authorization");
    const bool media_key = name.starts_with("k=") || name == "a=crypto" || name == "a=key-mgmt";
    if (media_key || (credentials && !istarts_with(trim(line.substr(colon + 1)), "Digest")))
        return colon + 1;
    return std::string_view::npos;
}

// "sip:user:password@host"
void append_without_passwords(std::string& out, std::string_view line)
{
    for (size_t at; (at = line.find('@')) != std::string_view::npos; line.remove_prefix(at + 1)) {
        const std::string_view before = line.substr(0, at);
        const size_t word = before.find_last_of(" \t<\"") + 1;
        const size_t scheme_end = before.find(':', word + ifind(before.substr(word), "sip") + 1);
        const size_t colon =
            scheme_end == std::string_view::npos ? scheme_end : before.find(':', scheme_end + 1);
        if (colon == std::string_view::npos)
            out.append(before);
        else
            out.append(before.substr(0, colon + 1)).append(hidden);
        out += '@';
    }
    out.append(line);
}

bool is_control(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return (byte < ' ' || byte == 0x7f) && c != '\r' && c != '\n' && c != '\t';
}

} // namespace

std::string sip_loggable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::string_view line = text.substr(0, text.find_first_of("\r\n"));
        if (const size_t secret = secret_start(line); secret != std::string_view::npos)
            out.append(line.substr(0, secret)).append(hidden);
        else
            append_without_passwords(out, line);
        out.append(text.substr(line.size(), 1));
        text.remove_prefix(std::min(line.size() + 1, text.size()));
    }
    std::replace_if(out.begin(), out.end(), is_control, '.');
    return out;
}

} // namespace gw::sigagent
