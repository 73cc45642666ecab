#include "sigagent/sipstack/osip.h"

#include <cstdlib>

namespace gw::sigagent {
namespace {

bool osip_pound_as_alphanum = false;

// A "%" of the URI itself is printed "%25", so every "%23" stands for a "#".
std::string with_pounds(std::string_view uri)
{
    constexpr std::string_view escaped = "%23";
    std::string text;
    for (size_t at; (at = uri.find(escaped)) != std::string_view::npos;) {
        text.append(uri.substr(0, at)).push_back('#');
        uri.remove_prefix(at + escaped.size());
    }
    return text.append(uri);
}

} // namespace

char* osip_text(std::string_view text)
{
    return osip_strdup(std::string{text}.c_str());
}

void osip_replace(char*& field, std::string_view text)
{
    const osip_ptr<char> old{field};
    field = osip_text(text);
}

int set_osip_pound_as_alphanum(int flag)
{
    if (flag != 0)
        osip_pound_as_alphanum = true;
    return flag;
}

bool osip_is_alphanum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c == '#' && osip_pound_as_alphanum);
}

std::string osip_print(const osip_uri_t* uri)
{
    const std::string text = osip_print<osip_uri_t>(uri);
    return osip_is_alphanum('#') ? with_pounds(text) : text;
}

std::string osip_print(const osip_from_t* address)
{
    std::string text = osip_print<osip_from_t>(address);
    if (!osip_is_alphanum('#') || text.empty())
        return text;
    const std::string uri = osip_print<osip_uri_t>(address->url);
    if (const size_t bracket = text.rfind('<' + uri + '>'); bracket != std::string::npos)
        text.replace(bracket + 1, uri.size(), with_pounds(uri));
    return text;
}

} // namespace gw::sigagent
