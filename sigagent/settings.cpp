#include "sigagent/settings.h"

#include "common/text.h"
#include "platform/syscfg.h"
#include "sigagent/runtime/log.h"
#include "sigagent/sipstack/osip.h"

#include <cstdlib>

namespace gw::sigagent {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr milliseconds unset{-1};

// The key's number in the unit of `least`. One outside the range gives the fallback, which need not
// be the value in force without the key.
template <typename Unit>
std::optional<Unit> read_time(const char* key, Unit least, Unit most, Unit fallback)
{
    const auto text = getsyscfg_nonempty(key);
    if (!text)
        return std::nullopt;
    const Unit time{leading_uint(*text, 0)};
    return time >= least && time <= most ? time : fallback;
}

milliseconds either(std::optional<milliseconds> time, milliseconds otherwise)
{
    return time.value_or(otherwise);
}

int for_log(milliseconds time)
{
    return static_cast<int>(time.count());
}

} // namespace

void set_osip_default_value(settings& config)
{
    const sip_timers wanted{
        .retransmit_t1 = either(read_time("RETRANSMIT_T1", 200ms, 2000ms, 500ms), unset),
        .retransmit_t2 = either(read_time("RETRANSMIT_T2", 2000ms, 8000ms, 4000ms), unset),
        .non_invite_ts_exp = either(read_time("NON_INVITE_TS_EXP", 2s, 180s, 32s), unset),
        .invite_ts_exp = either(read_time("INVITE_TS_EXP", 5s, 360s, 180s), unset),
    };
    set_osip_timer_value(config.transaction_timers, wanted);
    set_osip_pound_as_alphanum(getsyscfg_flag("SIP_MSG_POUND_AS_POUND"));

    if (const auto time = read_time("UNANSWER_EXP", 32s, 600s, 32s))
        config.unanswer_exp = *time;
    if (const auto time = read_time("UNANSWER_FW_EXP", 5s, 600s, 30s))
        config.unanswer_fw_exp = *time;
    if (const auto time = read_time("CALLEE_UNANSWER_EXP", 16s, seconds::max(), 0s))
        config.gi_caller_drop_call_exp = *time;
    if (const auto time = read_time("SIP_KEEPALIVE_INTERVAL", 1s, 600s, 10s))
        config.keepalive_exp = *time;

    LOG("t1=%d t2=%d iv_ts=%d non_iv_ts=%d unanswer_exp=%d", for_log(wanted.retransmit_t1),
        for_log(wanted.retransmit_t2), for_log(wanted.invite_ts_exp),
        for_log(wanted.non_invite_ts_exp), for_log(config.unanswer_exp));
}

std::optional<std::string> getcfg(const settings& config, const std::string& key)
{
    if (config.gi_syscfg_type == config_source::store)
        return getsyscfg(key);
    if (config.gi_syscfg_type != config_source::environment)
        return std::nullopt;
    const char* value = std::getenv(key.c_str());
    return value ? std::optional<std::string>{value} : std::nullopt;
}

} // namespace gw::sigagent
