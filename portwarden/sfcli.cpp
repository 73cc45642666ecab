#include "portwarden/sfcli.h"

#include "portwarden/config.h"
#include "portwarden/log.h"
#include "portwarden/vox_link.h"

namespace gw::portwarden {
namespace {

constexpr auto answer_timeout = 30s;
constexpr auto keepalive_period = 60s;
constexpr auto write_limit = 30s;
constexpr auto keepalive_after_write_limit = 1s;
constexpr auto report_interval = 2s;
constexpr int highest_group_setting = 3;

// One report to the far end, in each of the two formats.
struct report {
    const char* word;
    const char* digit;
};
constexpr report report_active{"ACTIVE", "1"};
constexpr report report_inactive{"INACTIVE", "0"};
constexpr report report_keepalive{"KEEPALIVE", "2"};

extern const ata_state_table<sfcli> sfcli_idle_state;
extern const ata_state_table<sfcli> sfcli_waiting_answer_state;
extern const ata_state_table<sfcli> sfcli_calling_active_state;
extern const ata_state_table<sfcli> sfcli_calling_inactive_state;

void tell_line(const sfcli& client, std::string_view text)
{
    if (client.line_link)
        unix_write(*client.line_link, text);
}

void send_report(const sfcli& client, report what)
{
    const bool in_words = client.ptt_info_mode == report_format::words;
    tell_line(client, in_words ? format("INFO PTT=%s", what.word) : what.digit);
}

int enter_calling_active(sfcli& client)
{
    return _ata_load_state(client, "CALLING", sfcli_calling_active_state, keepalive_period);
}

int enter_calling_inactive(sfcli& client)
{
    return _ata_load_state(client, "CALLING", sfcli_calling_inactive_state, keepalive_period);
}

int enter_calling_by_talker(sfcli& client)
{
    return find_obj_with_ptt_in_active(client) ? enter_calling_active(client)
                                               : enter_calling_inactive(client);
}

// For a call that begins while another member talks.
int join_talker(sfcli& client)
{
    emit_event_to_vox(client, opt_write);
    send_ptt_state(client);
    return enter_calling_active(client);
}

int sfcli_hang_up(sfcli& client)
{
    give_back_floor(client);
    emit_event_to_vox(client, opt_stop);
    tell_line(client, "hu");
    stop_timer(*client.report_timer);
    // The limit is the call's: left running, it would pause the next call, which may begin while
    // a member talks and has no limit of its own then.
    stop_timer(*client.write_timer);
    return _ata_load_state(client, "IDLE", sfcli_idle_state);
}

int sfcli_on_ring(sfcli& client)
{
    tell_line(client, "hd");
    client.keepalive_counter = keepalive_periods;
    return find_obj_with_ptt_in_active(client) ? join_talker(client)
                                               : enter_calling_inactive(client);
}

int sfcli_dial_out(sfcli& client, std::string_view number)
{
    if (!client.registered)
        return 0;
    const std::string digits{number};
    tell_line(client, "hd");
    tell_line(client, client.dialer ? format("#%d%s", client.dialer->alias_position, digits.c_str())
                                    : digits);
    return _ata_load_state(client, "WAITING ANSWER", sfcli_waiting_answer_state, answer_timeout);
}

int sfcli_on_connected(sfcli& client)
{
    client.keepalive_counter = keepalive_periods;
    if (find_obj_with_ptt_in_active(client))
        return join_talker(client);
    emit_event_to_vox(client, opt_pause);
    return enter_calling_inactive(client);
}

int sfcli_note_ptt_out(sfcli& client, floor_word word)
{
    client.floor = word == floor_word::active ? floor_state::taken : floor_state::free;
    return 0;
}

int sfcli_calling_ptt_out(sfcli& client, floor_word word)
{
    sfcli_note_ptt_out(client, word);
    // If the far end had the floor, it has lost it: to another member, or with the group told that
    // nobody talks. Its next report is a new turn.
    client.input_active = false;
    if (word == floor_word::active) {
        emit_event_to_vox(client, opt_write);
        start_timer(*client.write_timer, timer_once);
        enter_calling_active(client);
    } else {
        emit_event_to_vox(client, opt_pause);
        enter_calling_inactive(client);
    }
    send_ptt_state(client);
    return 0;
}

int sfcli_ptt_in(sfcli& client, floor_word word)
{
    report_floor(client, word);
    return 0;
}

// One more period has passed without news: hangs up, or sends a keepalive and goes on.
int keepalive_step(sfcli& client, int (*go_on)(sfcli&))
{
    if (--client.keepalive_counter <= 0)
        return sfcli_hang_up(client);
    send_report(client, report_keepalive);
    return go_on(client);
}

int sfcli_active_keepalive(sfcli& client)
{
    return keepalive_step(client, enter_calling_by_talker);
}

int sfcli_inactive_keepalive(sfcli& client)
{
    return keepalive_step(client, enter_calling_inactive);
}

constexpr auto sfcli_active_ignore_keepalive = enter_calling_by_talker;
constexpr auto sfcli_inactive_ignore_keepalive = enter_calling_inactive;

void sfcli_active_timeout(sfcli& client)
{
    ata_emit_event(client, event::active_timed_out);
}

int sfcli_active_timeout_handler(sfcli& client)
{
    emit_event_to_vox(client, opt_pause);
    return _ata_load_state(client, "CALLING", sfcli_calling_inactive_state,
                           keepalive_after_write_limit);
}

constexpr ata_state_table<sfcli> sfcli_idle_state = {
    {event::line_ring, sfcli_on_ring},
    {event::dial_out, sfcli_dial_out},
    {event::ptt_out, sfcli_note_ptt_out},
};

constexpr ata_state_table<sfcli> sfcli_waiting_answer_state = {
    {event::line_connected, sfcli_on_connected},
    {event::timed_out, sfcli_hang_up},
    {event::ptt_out, sfcli_note_ptt_out},
    // The call has failed
    {event::line_busy, sfcli_hang_up},
    {event::line_idle, sfcli_hang_up},
    {event::line_unregistered, sfcli_hang_up},
};

// Another member talks to the line.
constexpr ata_state_table<sfcli> sfcli_calling_active_state = {
    {event::line_busy, sfcli_hang_up},
    {event::line_idle, sfcli_hang_up},
    {event::line_unregistered, sfcli_hang_up},
    {event::ptt_out, sfcli_calling_ptt_out},
    {event::timed_out, sfcli_active_keepalive},
    {event::active_timed_out, sfcli_active_timeout_handler},
    {event::ignore_keepalive, sfcli_active_ignore_keepalive},
};

// The far end may take the floor.
constexpr ata_state_table<sfcli> sfcli_calling_inactive_state = {
    {event::line_busy, sfcli_hang_up},
    {event::line_idle, sfcli_hang_up},
    {event::line_unregistered, sfcli_hang_up},
    {event::ptt_out, sfcli_calling_ptt_out},
    {event::ptt_in, sfcli_ptt_in},
    {event::timed_out, sfcli_inactive_keepalive},
    {event::ignore_keepalive, sfcli_inactive_ignore_keepalive},
};

void create_line_link(sfcli& client)
{
    client.line_link = callback_create({client, process_qov_info},
                                       format("/tmp/.qovui%d", client.index), link_kind::datagram);
    if (client.line_link)
        set_default_path(*client.line_link, format("/tmp/.qovui_cli%d", client.index));
    else
        LOG_TRACE("SFCLI callback create unsuccessfully!");
}

// A line that outlived our last run may still be in that run's call, and would wait for ever for
// its "hu". It also does not say again that it is registered.
void take_over_line(sfcli& client)
{
    if (client.line_link && getsyscfg(format("STATUS_LINE%d", client.index)) == "LOGIN")
        client.registered = unix_write(*client.line_link, "hu") >= 0;
}

} // namespace

void send_ptt_state(sfcli& client)
{
    stop_timer(*client.report_timer);
    send_report(client, client.floor == floor_state::taken ? report_active : report_inactive);
    ata_emit_event(client, event::ignore_keepalive);
}

std::unique_ptr<sfcli> sfcli_create(const context& shared, int index, int unit)
{
    LOG_TRACE("!!! sfcli create: %d!!!!", index);
    auto client = std::make_unique<sfcli>();
    client->index = index;
    client->unit = unit;
    client->ptt_info_mode = shared.ptt_info_mode;
    create_line_link(*client);
    take_over_line(*client);

    const int group_setting = number_or(get_syscfg("SFCLI%d_GROUP", index + 1), 0);
    client->group_id = group_setting > highest_group_setting ? 0 : group_setting;
    join_group(*client, shared.groups, client->group_id, member_type::sip_line);
    vox_grouping(*client, client->group_id, opt_stop, "type=SFCLI");
    emit_event_to_vox(*client, format("protocal_sock=/tmp/vox%d", unit - 1));

    client->report_timer = create_timer(report_interval, {*client, send_ptt_state});
    client->write_timer = create_timer(write_limit, {*client, sfcli_active_timeout});
    ata_state_machine_init(*client);
    _ata_load_state(*client, "IDLE", sfcli_idle_state);
    return client;
}

} // namespace gw::portwarden
