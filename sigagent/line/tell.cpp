#include "sigagent/line/tell.h"

#include "common/text.h"
#include "sigagent/app.h"
#include "sigagent/ua/ccp.h"

namespace gw::sigagent {
namespace {

constexpr size_t max_ui_text = 511;

struct status_text {
    int status;
    const char* text;
};

constexpr status_text ict_4xx_err[] = {
    {SIP_NOT_FOUND, "VACANT NUMBER"},
    {SIP_REQUEST_TIME_OUT, "NO ANSWER"},
    {SIP_ADDRESS_INCOMPLETE, "PARTIAL DIAL"},
};

void send_each(line& l, const std::vector<std::string>& texts)
{
    for (const std::string& text : texts)
        line_ui_cmd(l, text);
}

void append_ui_text(line& l, const std::string& text)
{
    l.ui_text = (l.ui_text + text).substr(0, max_ui_text);
}

// Some texts of a call end without a line end, and a peer reads the new-dialect body line by line.
std::string on_a_line_of_its_own(std::string_view before, const std::string& text)
{
    return before.empty() || before.ends_with('\n') ? text : '\n' + text;
}

// False when the user interface has no number for the call.
bool tell_line_state(line& l, const call& c, const char* word, const std::string& text)
{
    const settings& config = settings_of(l);
    int id = 0;
    if (config.gi_mul_svr && c.alias)
        id = c.alias->id - 1;
    else if (config.gi_mul_num && c.contact)
        id = c.contact->index + 1;
    else
        return false;

    const std::string call_id = config.gi_cs_phone ? "," + ui_safe(call_id_of(c)) : "";
    line_ui_cmd(l, format("LINE%d %s %s", id, word, text.c_str()) + call_id);
    return true;
}

} // namespace

void line_tell(line& l, const ui_texts& texts)
{
    switch (settings_of(l).gi_old_ui) {
    case ui_dialect::standard:
        return send_each(l, texts.standard);
    case ui_dialect::oldui:
        return send_each(l, texts.oldui);
    case ui_dialect::newui:
        if (!texts.newui.empty())
            l.ui_text = texts.newui.substr(0, max_ui_text);
        return send_each(l, texts.newui_bare);
    }
}

void line_tell_all(line& l, std::initializer_list<std::string_view> texts)
{
    for (const std::string_view text : texts)
        line_ui_cmd(l, text);
}

bool line_speaks(const line& l, ui_dialect dialect)
{
    return settings_of(l).gi_old_ui == dialect;
}

std::string party::callstate() const
{
    return "callstate " + number + "," + name + "," + std::to_string(duration.count());
}

std::string party::details() const
{
    return "number: " + number + "\nname: " + name +
           "\nduration: " + std::to_string(duration.count());
}

party line_party(const line& l)
{
    party other{line_get_user_name(l), line_get_display_name(l), {}, 0s};
    if (const call* c = line_user_call(l); c && c->start_time != std::chrono::sys_seconds{}) {
        other.start = c->start_time;
        // The wall clock may have been set back meanwhile.
        other.duration = std::max<std::chrono::seconds>(wall_seconds() - c->start_time, 0s);
    }
    return other;
}

int show_pending_call(const call& c, line& l)
{
    const char* word = c.substate == pending_substate::waiting ? "INCOMING" : "PENDING";
    if (!tell_line_state(l, c, word, call_get_user_name(c)) &&
        settings_of(l).gi_p2p != p2p_mode::off && !c.alias)
        line_ui_cmd(l, format("LINE1 %s P2P", word));
    return 0;
}

void line_show_pending_call(line& l)
{
    const settings& config = settings_of(l);
    const call* first = klist_first(l.pending_calls);
    if (first && config.gi_pending_lbc) {
        line_ui_cmd(l, "LINEX NOPEND");
        klist_do(l.pending_calls, l, show_pending_call);
        return;
    }

    const std::string number = first ? call_get_user_name(*first) : "";
    if (line_speaks(l, ui_dialect::newui))
        append_ui_text(l, on_a_line_of_its_own(l.ui_text, "pending: " + number + "\n"));
    else if (first)
        line_tell(l, {.standard = {"SCRI " + number + " pending", "LED:ON"}});
    else
        line_tell(l, {.standard = {"SCRI", "LED:OFF"}});
    if (!first && config.multi_account())
        line_ui_cmd(l, "LINEX NOPEND");
}

void line_tell_pending(line& l)
{
    if (!line_speaks(l, ui_dialect::oldui))
        line_show_pending_call(l);
}

void line_tell_idle(line& l)
{
    line_tell(l, {.standard = {"idle"}});
    line_tell_pending(l);
}

void line_tell_call(line& l, const char* newui_end)
{
    const party other = line_party(l);
    line_tell(l, {.standard = {other.callstate()}, .newui = other.details() + newui_end});
    line_show_pending_call(l);
    report_used_alias_state(l, "USED", other.number);
}

int get_line_id(const line& l)
{
    const settings& config = settings_of(l);
    if (config.gi_mul_svr)
        return l.alias ? l.alias->id - 1 : -1;
    const call* c = line_user_call(l);
    return config.gi_mul_num && c && c->contact ? c->contact->index + 1 : -1;
}

void report_used_alias_state(line& l, const char* word, const std::string& text)
{
    if (const call* c = line_user_call(l))
        tell_line_state(l, *c, word, text);
}

std::string build_cdr_1(const line& l, const char* direction, const std::string& number,
                        const std::string& name, std::chrono::sys_seconds start,
                        std::chrono::seconds duration)
{
    const int id = get_line_id(l);
    const std::string prefix = id == -1 ? "" : format("#%d", id);
    return format("CDR %s %s%s \"%s\" %lld %lld", direction, prefix.c_str(), number.c_str(),
                  name.c_str(), static_cast<long long>(start.time_since_epoch().count()),
                  static_cast<long long>(duration.count()));
}

void line_tell_record(line& l, cdr_kind kind)
{
    call* c = line_user_call(l);
    if (!c && kind != cdr_kind::unanswered)
        return;

    party other = line_party(l);
    bool incoming = kind == cdr_kind::missed;
    if (kind == cdr_kind::finished) {
        c->end_time = wall_seconds();
        incoming = call_is_incoming(*c);
    } else {
        other.start = {};
        other.duration = 0s;
    }

    if (line_speaks(l, ui_dialect::newui))
        line_ui_cmd(l, build_cdr(incoming ? "IN" : "OUT", other.number, other.name, other.start,
                                 other.duration));
    else if (line_speaks(l, ui_dialect::standard) && (!c || call_wants_record(*c)))
        line_ui_cmd(l, build_cdr_1(l, incoming ? "I" : "O", other.number, other.name, other.start,
                                   other.duration));
}

std::string unanswered_record(const line& l)
{
    return build_cdr_1(l, "O", line_get_user_name(l), line_get_display_name(l), {}, 0s);
}

void line_tell_hung_up(line& l, cdr_kind kind)
{
    const bool record_first = line_speaks(l, ui_dialect::newui);
    if (record_first)
        line_tell_record(l, kind);
    line_tell_idle(l);
    if (!record_first)
        line_tell_record(l, kind);
}

void line_tell_call_end(line& l, cdr_kind kind, std::vector<std::string> standard)
{
    line_tell(l, {.standard = std::move(standard), .oldui = {"REASON CALLEND", "hu"}});
    line_tell_record(l, kind);
}

std::string line_busy_text(const line& l)
{
    for (const status_text& row : ict_4xx_err) {
        if (row.status == l.last_fail_status)
            return row.text;
    }
    return "LINE BUSY";
}

} // namespace gw::sigagent
