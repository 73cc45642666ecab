// Environment variables as optional texts, in the manner of the store's getsyscfg.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace gw {

inline std::optional<std::string> environment(const std::string& name)
{
    const char* const value = std::getenv(name.c_str());
    return value != nullptr ? std::optional<std::string>{value} : std::nullopt;
}

inline std::optional<std::string> environment_nonempty(const std::string& name)
{
    const std::optional<std::string> value = environment(name);
    return value == "" ? std::nullopt : value;
}

} // namespace gw
