#include "sigagent/sipstack/osip.h"

#include <cstdlib>

namespace gw::sigagent {

char* osip_text(std::string_view text)
{
    return osip_strdup(std::string{text}.c_str());
}

void osip_replace(char*& field, std::string_view text)
{
    const osip_ptr<char> old{field};
    field = osip_text(text);
}

} // namespace gw::sigagent
