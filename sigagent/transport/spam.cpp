#include "sigagent/transport/spam.h"

#include "sigagent/app.h"
#include "sigagent/runtime/log.h"

namespace gw::sigagent {
namespace {

constexpr char gs_spam_pattern[] =
    "486 *[Dd][Oo] *[Nn][Oo][Tt] *[Dd][Ii][Ss][Tt][Uu][Rr][Bb]"
    ".*[Uu][Ss][Ee][Rr]-[Aa][Gg][Ee][Nn][Tt].*RTC/1.2"
    ".*[Ss][Ee][Rr][Vv][Ee][Rr].*SJLabs-SJPhone/1.0"
    "|[Cc][Aa][Nn][Cc][Ee][Ll].*[Uu][Ss][Ee][Rr]-[Aa][Gg][Ee][Nn][Tt].*RTC/1.2"
    ".*[Ss][Ee][Rr][Vv][Ee][Rr].*SJLabs-SJPhone/1.0"
    "|[Bb][Yy][Ee].*[Uu][Ss][Ee][Rr]-[Aa][Gg][Ee][Nn][Tt].*RTC/1.2";

} // namespace

void regex_deleter::operator()(regex_t* pattern) const
{
    regfree(pattern);
    std::default_delete<regex_t>{}(pattern);
}

spam_pattern compile_spam_pattern()
{
    // Anchored, the match is one pass. Otherwise it starts over at every "bye" of a hostile text.
    const std::string anchored = std::string{"^.*("} + gs_spam_pattern + ")";
    auto pattern = std::make_unique<regex_t>();
    if (regcomp(pattern.get(), anchored.c_str(), REG_EXTENDED | REG_NOSUB) != 0)
        return nullptr;
    return spam_pattern{pattern.release()};
}

int transport_spam_filter(const app& agent, std::string_view text)
{
    if (!agent.settings.gi_spam_filter || !agent.transport.gt_regex) {
        LOG("no need to check spam!");
        return 0;
    }
    if (regexec(agent.transport.gt_regex.get(), std::string{text}.c_str(), 0, nullptr, 0) != 0)
        return 0;
    LOG("msg match spam pattern!");
    return 1;
}

} // namespace gw::sigagent
