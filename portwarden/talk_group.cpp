#include "portwarden/talk_group.h"

#include "portwarden/log.h"

namespace gw::portwarden {
namespace {

using member_slot = talk_group::member_slot;

// The first occupied slot that passes the test. No group has no slots.
template <typename Test>
const member_slot* find_slot(const talk_group* group, Test test)
{
    if (!group)
        return nullptr;
    for (const member_slot& slot : group->slots) {
        if (slot.member && test(slot))
            return &slot;
    }
    return nullptr;
}

} // namespace

std::unique_ptr<talk_group> creat_group(int id)
{
    auto group = std::make_unique<talk_group>();
    group->id = id;
    return group;
}

void groups_init(talk_groups& groups)
{
    int id = 0;
    for (auto& group : groups)
        group = creat_group(id++);
}

talk_group* get_group_by_id(const talk_groups& groups, int id)
{
    for (const auto& group : groups) {
        if (group && group->id == id)
            return group.get();
    }
    return nullptr;
}

int register_obj(talk_group& group, talk_group_member& member, member_type type)
{
    for (size_t slot = 0; slot < group.slots.size(); ++slot) {
        if (group.slots[slot].member)
            continue;
        group.slots[slot] = {type, &member};
        member.group = &group;
        member.slot = slot;
        return 0;
    }
    return -1;
}

int unregister_obj(talk_group& group, talk_group_member& member)
{
    if (member.group != &group)
        return -1;
    group.slots[member.slot] = {};
    member.group = nullptr;
    return 0;
}

void emit_event_to_group(const talk_group_member& sender, const ata_event& event)
{
    if (!sender.group)
        return;
    for (const member_slot& slot : sender.group->slots) {
        if (slot.member && slot.member != &sender)
            slot.member->receive(event);
    }
}

bool find_obj_with_ptt_in_active(const talk_group_member& member)
{
    const member_slot* talker = find_slot(member.group, [&](const member_slot& slot) {
        return slot.member != &member && slot.member->input_active;
    });
    if (talker)
        LOG_TRACE("id=%d type=%d ptt_in=%d", static_cast<int>(talker->member->slot),
                  static_cast<int>(talker->type), talker->member->input_active);
    return talker != nullptr;
}

talk_group_member* find_ptt_in_active(const talk_group* group)
{
    const member_slot* radio = find_slot(group, [](const member_slot& slot) {
        return slot.type == member_type::radio && slot.member->input_active;
    });
    return radio ? radio->member : nullptr;
}

bool group_awaits_secret(const talk_group* group)
{
    const auto awaits = [](const member_slot& slot) {
        return slot.member->awaits_secret && slot.member->awaits_secret();
    };
    return find_slot(group, awaits) != nullptr;
}

} // namespace gw::portwarden
