#include "portwarden/config.h"

#include "common/text.h"

namespace gw::portwarden {
namespace {

constexpr size_t max_key_length = 254;
constexpr size_t max_password_length = 31;

config_value password(std::string_view key)
{
    const config_value value = getsyscfg_nonempty(key);
    return value ? config_value{value->substr(0, max_password_length)} : std::nullopt;
}

} // namespace

config_value get_syscfg(const char* key_pattern, ...)
{
    va_list arguments;
    va_start(arguments, key_pattern);
    const std::string key = vformat(key_pattern, arguments);
    va_end(arguments);
    return getsyscfg(key.substr(0, max_key_length));
}

int number_or(const config_value& value, int fallback, int base)
{
    return has_text(value) ? leading_int(*value, base) : fallback;
}

config_value gsm_in_auth_passwd()
{
    return password("GSM_IN_AUTH");
}

config_value gsm_out_auth_passwd()
{
    return password("GSM_OUT_AUTH");
}

} // namespace gw::portwarden
