// The commands by which portwarden drives a unit.
#include "common/text.h"
#include "vox/codec/formats.h"
#include "vox/media_control.h"

namespace gw::vox {
namespace {

// The first row whose word the text begins with.
template <typename Row, size_t Count>
const Row* match(const Row (&rows)[Count], std::string_view text)
{
    for (const Row& row : rows) {
        if (text.starts_with(row.word))
            return &row;
    }
    return nullptr;
}

// None, and logged, unless the text is a number below `count`.
std::optional<size_t> parse_index(std::string_view text, int count)
{
    const auto index = parse_int(trim(text));
    if (index && *index >= 0 && *index < count)
        return static_cast<size_t>(*index);
    LOGFAIL();
    return std::nullopt;
}

// sigagent takes a line's codec from this once, so it is not offered before the group has one.
void publish_gateway_info(const media_control_group& group)
{
    for (const media_control_unit* unit : group.units) {
        media_gw* const* gateway = std::get_if<media_gw*>(&unit->binding);
        if (group.codec && gateway && !(*gateway)->info)
            (*gateway)->info = media_control_group_build_info(group);
    }
}

void on_group(media_control_unit& unit, std::string_view value)
{
    const auto index = parse_index(value, group_count);
    if (!index || media_control_group_add_unit(unit.control.groups[*index], unit) < 0)
        return;
    int position = 0;
    for (const media_control_unit* member : unit.group->units)
        DLOG("Group %d: mcu%d = %s", unit.group->index, position++, member->address.c_str());
    publish_gateway_info(*unit.group);
}

void on_hw(media_control_unit& unit, std::string_view value)
{
    const auto index = parse_index(value, hardware_count);
    if (!index)
        return;
    media_control_unit_unbind(unit);
    if (media_device* device = unit.control.devices[*index])
        unit.binding = hardware_binding{device, static_cast<int>(*index)};
    else
        LOGFAIL();
}

void on_type(media_control_unit& unit, std::string_view value)
{
    static constexpr struct {
        std::string_view word;
        unit_type type;
    } types[] = {{"PTT", unit_type::ptt},
                 {"GSM", unit_type::gsm},
                 {"SFCLI", unit_type::sfcli},
                 {"REC", unit_type::rec}};
    if (const auto* row = match(types, value))
        unit.type = row->type;
    else
        LOGFAIL();
}

void stop(media_control_unit& unit)
{
    if (hardware_binding* hardware = hardware_of(unit))
        media_control_unit_close_device(*hardware);
}

void on_opt(media_control_unit& unit, std::string_view value)
{
    static constexpr struct {
        std::string_view word;
        unit_state state;
        void (*enter)(media_control_unit&); // these need a binding
    } states[] = {{"READ", unit_state::read, media_control_unit_start_read},
                  {"WRITE", unit_state::write, media_control_unit_start_write},
                  {"PAUSE", unit_state::pause, nullptr},
                  {"STOP", unit_state::stop, stop}};
    const auto* row = match(states, value);
    if (!row)
        return DLOG("Unknown opt ...");
    if (row->enter && std::holds_alternative<std::monostate>(unit.binding))
        return;
    unit.state = row->state;
    if (row->enter)
        row->enter(unit);
}

void on_protocal_sock(media_control_unit& unit, std::string_view value)
{
    const auto index = parse_index(value, gateway_count);
    media_gw* gateway = index ? unit.control.gateways[*index].get() : nullptr;
    if (!index || !gateway || !unit.group)
        return;
    if (gateway != gateway_of(unit))
        media_control_unit_unbind(unit);
    unit.binding = gateway;
    DLOG("mcu %s vox%d = %p", unit.address.c_str(), static_cast<int>(*index),
         static_cast<void*>(gateway));
    publish_gateway_info(*unit.group);
}

void on_codec(media_control_unit& unit, std::string_view value)
{
    static constexpr struct {
        const media_fmt& format;
        const char* notice;
    } codecs[] = {
        {alaw_format, "codec alaw setup"},   {ulaw_format, "codec ulaw setup"},
        {g7231_format, "codec g723 setup"},  {g729_format, "codec g729 setup"},
        {g729a_format, "codec g729a setup"}, {g729ab_format, "codec g729ab setup"},
    };
    const auto* row = std::find_if(std::begin(codecs), std::end(codecs), [&](const auto& codec) {
        return codec.format.name == trim(value);
    });
    if (row == std::end(codecs))
        return DLOG("Unknown codec ...");
    if (!unit.group || unit.group->codec)
        return;
    unit.group->codec = &row->format;
    DLOG("%s", row->notice);
    publish_gateway_info(*unit.group);
}

// A recorder's address. Nothing records.
void on_addr(media_control_unit&, std::string_view) {}

struct unit_command {
    std::string_view word;
    void (*run)(media_control_unit&, std::string_view value);
};

constexpr unit_command unit_commands[] = {
    {"group=", on_group},
    {"hw=", on_hw},
    {"type=", on_type},
    {"opt=", on_opt},
    {"protocal_sock=/tmp/vox", on_protocal_sock},
    {"codec=", on_codec},
    {"addr", on_addr},
};

} // namespace

void media_control_unit_process_packet(media_control_unit& unit, std::string_view command)
{
    if (const unit_command* row = match(unit_commands, command))
        row->run(unit, command.substr(row->word.size()));
    else
        DLOG("Error command");
}

} // namespace gw::vox
