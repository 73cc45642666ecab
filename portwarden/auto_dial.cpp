#include "portwarden/auto_dial.h"

#include "portwarden/config.h"
#include "portwarden/sfcli.h"

namespace gw::portwarden {
namespace {

constexpr int contact_count = 3;
constexpr auto dial_interval = 30s;

int group_of_contact(int contact)
{
    return number_or(get_syscfg("SIP_CONTACT%d_GROUP", contact), 0);
}

int alias_position(int contact, int group_id)
{
    int position = 1;
    for (int earlier = 0; earlier < contact; ++earlier)
        position += group_of_contact(earlier) == group_id;
    return position;
}

sfcli* find_client_without_dialer(const talk_group* group)
{
    if (!group)
        return nullptr;
    for (const talk_group::member_slot& slot : group->slots) {
        if (slot.type != member_type::sip_line)
            continue;
        auto* client = static_cast<sfcli*>(slot.member);
        if (!client->dialer)
            return client;
    }
    return nullptr;
}

// The client takes the event only while it is idle and registered.
void auto_dial_out(auto_dialer& dialer)
{
    const config_value number = get_syscfg("CONTACT%d_AD_NUM", dialer.contact);
    if (has_text(number))
        ata_emit_event(*dialer.client, event::dial_out(*number));
    start_timer(*dialer.timer, timer_repeat);
}

} // namespace

void auto_dial_register(const talk_groups& groups)
{
    for (int contact = 0; contact < contact_count; ++contact) {
        const int group_id = group_of_contact(contact);
        sfcli* client = find_client_without_dialer(get_group_by_id(groups, group_id));
        if (!client)
            continue;

        client->dialer = std::make_unique<auto_dialer>();
        auto_dialer& dialer = *client->dialer;
        dialer.client = client;
        dialer.contact = contact;
        dialer.alias_position = alias_position(contact, group_id);
        dialer.timer = create_timer(dial_interval, {dialer, auto_dial_out});
        start_timer(*dialer.timer, timer_repeat);
    }
}

} // namespace gw::portwarden
