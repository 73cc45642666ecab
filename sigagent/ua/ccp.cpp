#include "sigagent/ua/ccp.h"

#include "common/text.h"

namespace gw::sigagent {
namespace {

constexpr size_t max_message = 511;
constexpr size_t max_info_body = 255;

std::string build_info(std::string_view body)
{
    return build_ccp_message("INFO", body.substr(0, max_info_body));
}

} // namespace

std::string build_ccp_message(std::string_view kind, std::string_view body)
{
    return format("%s CCP/1.0\n%s\n", std::string{kind}.c_str(), std::string{body}.c_str())
        .substr(0, max_message);
}

std::string build_cdr(const char* direction, const std::string& number, const std::string& name,
                      std::chrono::sys_seconds start, std::chrono::seconds duration)
{
    return build_info(
        format("info-type: CDR\ndirection: %s\nnumber: %s\nname: %s\nstart: %lld\nduration: %lld\n",
               direction, number.c_str(), name.c_str(),
               static_cast<long long>(start.time_since_epoch().count()),
               static_cast<long long>(duration.count())));
}

std::string build_register_state(const char* state)
{
    return build_info(format("info-type: REGISTER\nstate: %s\n", state));
}

std::string build_state_message(const char* state, const std::string& text)
{
    return build_ccp_message("STATE", format("phone-state: %s\n%s\n", state, text.c_str()));
}

} // namespace gw::sigagent
