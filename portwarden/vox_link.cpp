#include "portwarden/vox_link.h"

#include "common/bytes.h"
#include "portwarden/config.h"
#include "portwarden/log.h"

#include <sys/socket.h>

#include <climits>

namespace gw::portwarden {
namespace {

constexpr size_t max_codec_command_length = 31;

// Voice activity on the member's own input.
void process_vox_info(talk_group_member& member, std::string_view line)
{
    constexpr std::string_view prefix = "VAD ";
    if (!line.starts_with(prefix))
        return;
    const bool active = line.substr(prefix.size()).starts_with('1');
    member.receive(event::ptt_in(active ? floor_word::active : floor_word::inactive));
}

} // namespace

void vox_grouping(talk_group_member& member, int group_number, std::string_view initial_mode,
                  std::string_view type_command)
{
    const std::string path = format("/tmp/.vox_cli%d", member.unit);
    member.unit_link = callback_create({member, process_vox_info}, path, link_kind::stream);
    if (member.unit_link)
        LOG_TRACE("vox callback created: %s", path.c_str());
    else
        LOG_TRACE("vox callback create failed!");

    emit_event_to_vox(member, format("group=%d", group_number));
    emit_event_to_vox(member, type_command);
    if (member.channel >= 0)
        emit_event_to_vox(member, format("hw=%d", member.channel));

    const config_value codec = get_syscfg("GROUP%d_CODEC", std::min(group_number, INT_MAX - 1) + 1);
    member.codec = has_text(codec) ? *codec : "alaw";
    emit_event_to_vox(member,
                      format("codec=%s", member.codec.c_str()).substr(0, max_codec_command_length));
    emit_event_to_vox(member, initial_mode);
}

void emit_event_to_vox(const talk_group_member& member, std::string_view command)
{
    if (!member.unit_link || command.empty())
        return;
    const std::string text{command.substr(0, UINT16_MAX)};
    LOG_TRACE("vox_id=%d %s", member.unit, text.c_str());

    // In one send, so that a full socket drops a whole command and the framing survives.
    byte_vector packet(sizeof(uint16_t) + text.size());
    byte_writer out{packet};
    out.le16(static_cast<uint16_t>(text.size()));
    out.text(text);
    if (::send(member.unit_link->socket.get(), packet.data(), packet.size(), MSG_NOSIGNAL) < 0)
        LOG_SYS_ERROR();
}

void pass_floor(talk_group_member& member, floor_word word)
{
    member.input_active = word == floor_word::active;
    emit_event_to_vox(member, member.input_active ? opt_read : opt_pause);
    emit_event_to_group(member, event::ptt_out(word));
}

void report_floor(talk_group_member& member, floor_word word)
{
    if (word == floor_word::active && member.input_active)
        return;
    pass_floor(member, word);
}

void give_back_floor(talk_group_member& member)
{
    if (std::exchange(member.input_active, false))
        emit_event_to_group(member, event::ptt_out(floor_word::inactive));
}

} // namespace gw::portwarden
