// The talk groups, in which one member at a time holds the floor and the others listen.
#pragma once

#include "portwarden/socket_callback.h"
#include "portwarden/state_machine.h"

#include <array>

namespace gw::portwarden {

inline constexpr int talk_group_count = 3;
inline constexpr size_t max_group_members = 16;
inline constexpr int no_dsp_channel = -1;

enum class member_type { none = -1, radio = 1, gsm = 2, sip_line = 3, recorder = 4, broadcast = 5 };

struct talk_group;

struct talk_group_member {
    talk_group* group = nullptr;
    std::unique_ptr<socket_callback> unit_link;
    int index = 0; // among the objects of its kind
    size_t slot = 0;
    int unit = 0;
    int channel = no_dsp_channel;
    bool input_active = false; // it holds the floor
    std::string codec;

    // The way to the member's state machine.
    callback<int(const ata_event&)> receive;
    // Set by a member that takes passwords or codes from the radios: whether it would now.
    callback<bool()> awaits_secret;
};

struct talk_group {
    struct member_slot {
        member_type type = member_type::none;
        talk_group_member* member = nullptr;
    };

    int id = 0;
    std::array<member_slot, max_group_members> slots;
};

using talk_groups = std::array<std::unique_ptr<talk_group>, talk_group_count>;

std::unique_ptr<talk_group> creat_group(int id);
void groups_init(talk_groups& groups);
talk_group* get_group_by_id(const talk_groups& groups, int id);

// Both return 0, or -1 when the group is full or does not have the member.
int register_obj(talk_group& group, talk_group_member& member, member_type type);
int unregister_obj(talk_group& group, talk_group_member& member);

// An object whose group is missing or full works on alone.
template <typename Object>
void join_group(Object& object, const talk_groups& groups, int id, member_type type)
{
    object.receive = {
        object, [](Object& self, const ata_event& event) { return ata_emit_event(self, event); }};
    if (talk_group* group = get_group_by_id(groups, id))
        register_obj(*group, object, type);
}

// To every member of the sender's group but the sender, at once and in slot order.
void emit_event_to_group(const talk_group_member& sender, const ata_event& event);

// Whether another member of its group holds the floor.
bool find_obj_with_ptt_in_active(const talk_group_member& member);

// The first radio port of the group whose user has the key down, or none.
talk_group_member* find_ptt_in_active(const talk_group* group);

// Whether a key from a radio of the group may belong to a password or a code.
bool group_awaits_secret(const talk_group* group);

} // namespace gw::portwarden
