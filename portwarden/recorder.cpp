#include "portwarden/recorder.h"

#include "portwarden/config.h"
#include "portwarden/vox_link.h"

namespace gw::portwarden {
namespace {

extern const ata_state_table<recorder> recorder_state;

void enter_recorder_state(recorder& rec)
{
    _ata_load_state(rec, "REC STATE", recorder_state);
}

int recorder_ptt_out(recorder& rec, floor_word word)
{
    enter_recorder_state(rec);
    emit_event_to_vox(rec, word == floor_word::active ? opt_write : opt_pause);
    return 0;
}

constexpr ata_state_table<recorder> recorder_state = {{event::ptt_out, recorder_ptt_out}};

} // namespace

std::unique_ptr<recorder> recorder_create(const context& shared, int group_number, int unit)
{
    const config_value address = get_syscfg("GROUP%d_REC_ADDR", group_number + 1);
    if (!has_text(address))
        return nullptr;

    auto rec = std::make_unique<recorder>();
    rec->unit = unit;
    join_group(*rec, shared.groups, group_number, member_type::recorder);
    vox_grouping(*rec, group_number, opt_stop, "type=REC");
    emit_event_to_vox(*rec, format("addr=%s", address->c_str()));
    ata_state_machine_init(*rec);
    enter_recorder_state(*rec);
    return rec;
}

} // namespace gw::portwarden
