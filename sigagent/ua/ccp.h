// The CCP/1.0 texts of the `newui` dialect.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace gw::sigagent {

std::string build_ccp_message(std::string_view kind, std::string_view body);
std::string build_cdr(const char* direction, const std::string& number, const std::string& name,
                      std::chrono::sys_seconds start, std::chrono::seconds duration);
std::string build_register_state(const char* state);
std::string build_state_message(const char* state, const std::string& text);

} // namespace gw::sigagent
