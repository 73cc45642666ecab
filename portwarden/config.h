// Reading portwarden's settings from the configuration store.
#pragma once

#include "platform/syscfg.h"

namespace gw::portwarden {

using config_value = std::optional<std::string>;

// For number_or: "0x" and "0" select the base.
inline constexpr int detect_base = 0;

// The value of a key of a numbered family: get_syscfg("PTT%d_IN", 1).
[[gnu::format(printf, 1, 2)]] config_value get_syscfg(const char* key_pattern, ...);

inline bool has_text(const config_value& value)
{
    return value && !value->empty();
}

// The number that the value begins with; `fallback` when it is unset or empty.
int number_or(const config_value& value, int fallback, int base = 10);

// What a GSM caller must key, and what a radio user must key to dial out. None when not set.
config_value gsm_in_auth_passwd();
config_value gsm_out_auth_passwd();

} // namespace gw::portwarden
