// The configuration store: the KEY=value lines of /etc/syscfg, shared by all three programs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gw {

// The latest value that any process wrote; none when the key is unset. "@version" and
// "@<interface>_ip" come from the build and the interfaces, unless the file sets them.
std::optional<std::string> getsyscfg(std::string_view key);

// As getsyscfg, for the many callers to whom an empty value means unset.
std::optional<std::string> getsyscfg_nonempty(std::string_view key);

// A flag is on when its value is "1".
bool getsyscfg_flag(std::string_view key);

// Replaces the file atomically and durably, keeping the other lines. An unchanged value touches
// nothing, because this is flash. A value ends at its first line end. Returns 0 or -1.
int setsyscfg(std::string_view key, std::string_view value);

// Restores /etc/syscfg.default; without that file the store becomes empty. Returns 0 or -1.
int syscfg_reset();

} // namespace gw
