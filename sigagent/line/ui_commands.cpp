// The commands that a line takes from its user interface.
#include "common/text.h"
#include "sigagent/app.h"
#include "sigagent/line/uitrans.h"
#include "sigagent/line/voxtrans.h"
#include "sigagent/ua/call_ops.h"
#include "sigagent/ua/registration.h"

namespace gw::sigagent {
namespace {

// Every action gets what follows its prefix.

// What follows the one character that separates it.
std::string_view argument(std::string_view rest)
{
    return rest.substr(std::min<size_t>(1, rest.size()));
}

// The last character stands for the peer's line end.
std::string_view without_last(std::string_view text)
{
    return text.substr(0, text.size() - 1);
}

template <line_event event>
int feed(line& l, std::string_view)
{
    line_event_in(l, event);
    return 0;
}

int ignore(line&, std::string_view)
{
    return 0;
}

void select_call(line& l, std::string_view call_id)
{
    constexpr size_t shortest_selector = 4;
    const bool selects = settings_of(l).gi_cs_phone && call_id.size() >= shortest_selector;
    l.select_callid = selects ? call_id : "";
}

int lift_handset(line& l, std::string_view rest)
{
    select_call(l, argument(rest));
    return feed<lue_hook_on>(l, rest);
}

int hang_up(line& l, std::string_view rest)
{
    l.reject_code = rest.starts_with(' ') ? leading_int(rest) : 0;
    return feed<lue_hook_off>(l, rest);
}

// A digit may name an account or number, and a Call-ID after it one of its calls.
template <line_event event>
int press_line_key(line& l, std::string_view rest)
{
    const bool has_digit = !rest.empty() && rest[0] >= '1' && rest[0] <= '4';
    l.retrieve_index = has_digit ? rest[0] - '0' : 0;
    select_call(l, has_digit ? argument(rest.substr(1)) : "");
    return feed<event>(l, rest);
}

int fax_tone(line& l, std::string_view rest)
{
    return l.t38 ? feed<lue_t38>(l, rest) : 0;
}

int process_dispatch(line& l, std::string_view rest)
{
    constexpr line_event keys[] = {lue_dispatch_keep_hold, lue_dispatch_keep_reject,
                                   lue_dispatch_keep_wait, lue_dispatch_drop_answer,
                                   lue_dispatch_hold_answer};
    const int key = leading_int(argument(rest));
    if (settings_of(l).gi_dispatch && key >= 1 && key <= std::ssize(keys))
        line_event_in(l, keys[key - 1]);
    return 0;
}

template <int (*send)(line&, std::string_view)>
int pass_on(line& l, std::string_view rest)
{
    send(l, argument(rest));
    return 0;
}

// The blanks at the end stand for the peer's line end; the body ends in a CR LF of its own.
int send_info(line& l, std::string_view rest)
{
    const std::string_view text = argument(rest);
    phonectl_with_info(l, text.substr(0, text.find_last_not_of(' ') + 1));
    return 0;
}

int set_rpid(line& l, std::string_view rest)
{
    l.rpid = without_last(argument(rest));
    return 0;
}

int set_one_shot_number(line& l, std::string_view rest)
{
    if (!argument(rest).empty())
        phone_of(l).one_shot_number = without_last(argument(rest));
    return 0;
}

int report_hardware(line& l, std::string_view rest)
{
    line_event_in(l, rest.starts_with('F') ? lue_hw_fail : lue_hw_ok);
    return 0;
}

int mute_for_dtmf(line& l, std::string_view rest)
{
    if (!l.cur_call)
        return -1;
    voxcli_call_set_session_attr(*l.cur_call, "dtmfstart", rest.starts_with("mute") ? "1" : "0");
    return 0;
}

struct ui_command {
    std::string_view prefix;
    int (*action)(line&, std::string_view rest);
};

constexpr ui_command ui_commands[] = {
    {"hd", lift_handset},
    {"hu", hang_up},
    {"hf", press_line_key<lue_hook_flash>},
    {"ssack", ignore},
    {":hold", feed<lue_hold>},
    {":transfer", feed<lue_transfer>},
    {":conf", feed<lue_conf>},
    {":logout", feed<lue_logout>},
    {":login", feed<lue_login>},
    {":btransfer", feed<lue_blind_transfer>},
    {":retrieve", press_line_key<lue_retrieve>},
    {"ced", fax_tone},
    {"DISPATCH", process_dispatch},
    {"MSG", pass_on<alias_message>},
    {"NTF", pass_on<alias_notify>},
    {"INFO", send_info},
    {"DND", feed<lue_dnd>},
    {"RPID", set_rpid},
    {"HW", report_hardware},
    {"mdebug", ignore},
    {"dtmf", mute_for_dtmf},
    {"PNUM", set_one_shot_number},
};

int run_command(line& l, std::string_view text)
{
    for (const ui_command& command : ui_commands) {
        if (text.starts_with(command.prefix))
            return command.action(l, text.substr(command.prefix.size()));
    }
    if (text.empty())
        return 0;
    l.input = text;
    return feed<lue_input>(l, text);
}

} // namespace

int line_ui_command(line& l, std::string text)
{
    text.erase(std::min(text.find('\0'), text.size()));
    if (!text.starts_with("MSG"))
        std::replace_if(
            text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    const int result = run_command(l, text);
    line_settle(l);
    return result;
}

} // namespace gw::sigagent
