// SIP texts as the log shows them.
#include "common/text.h"
#include "sigagent/sipstack/serialise.h"

#include <algorithm>

namespace gw::sigagent {
namespace {

constexpr size_t none = std::string_view::npos;

// Where the secret part of a line begins, if it has one. A digest gives nothing away.
size_t secret_start(std::string_view line)
{
    const size_t colon = line.find(':');
    if (colon == none)
        return colon;
    const std::string_view name = trim(line.substr(0, colon));
    const bool credentials = iequals(name, "Authorization") || iequals(name, "Proxy-Authorization");
    const bool media_key = name.starts_with("k=") || name == "a=crypto" || name == "a=key-mgmt";
    if (media_key || (credentials && !istarts_with(trim(line.substr(colon + 1)), "Digest")))
        return colon + 1;
    return none;
}

// Where the password begins in a text that ends before the "@" of "sip:user:password@host".
size_t password_start(std::string_view text)
{
    const size_t word = text.find_last_of(" \t<\"") + 1;
    const size_t scheme = ifind(text.substr(word), "sip");
    size_t colon = scheme == none ? none : text.find(':', word + scheme);
    if (colon != none)
        colon = text.find(':', colon + 1);
    return colon == none ? none : colon + 1;
}

void append_up_to(std::string& out, std::string_view text, size_t secret)
{
    out.append(text.substr(0, secret)).append(secret == none ? "" : "***");
}

// A binding key shows its first digits, enough to tell two apart.
std::string without_keys(std::string_view text)
{
    constexpr size_t shown = 4;
    const std::string mark = std::string{";"} + binding_key_parameter + '=';
    std::string out;
    for (size_t at; (at = ifind(text, mark)) != none;) {
        const size_t value = at + mark.size();
        const size_t end = std::min(text.find_first_of(";>?, \t\r\n", value), text.size());
        out.append(text.substr(0, std::min(value + shown, end)));
        if (end > value + shown)
            out += "***";
        text.remove_prefix(end);
    }
    return out.append(text);
}

void append_line(std::string& out, std::string_view whole)
{
    if (const size_t secret = secret_start(whole); secret != none)
        return append_up_to(out, whole, secret);
    const std::string masked = without_keys(whole);
    std::string_view line = masked;
    for (size_t at; (at = line.find('@')) != none; line.remove_prefix(at + 1)) {
        append_up_to(out, line.substr(0, at), password_start(line.substr(0, at)));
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
        const std::string_view line = take_line(text);
        append_line(out, line);
        out.append(line.end(), text.begin()); // its end, as it came
    }
    std::replace_if(out.begin(), out.end(), is_control, '.');
    return out;
}

} // namespace gw::sigagent
