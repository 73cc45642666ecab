#include "sigagent/ua/call.h"

#include "sigagent/app.h"
#include "sigagent/line/uitrans.h"
#include "sigagent/sipstack/dialog.h"
#include "sigagent/ua/media.h"

namespace gw::sigagent {
namespace {

// Any other value means neither ring nor record.
constexpr int line_info_plain = 0;
constexpr int line_info_without_ring = 1;
constexpr int line_info_without_record = 3;

} // namespace

call::call(sigagent::line& owner)
    : kobject{type, &owner}, line{owner}, dtmf_payload_type{settings_of(owner).gi_dtmf_pt}
{}

call::~call()
{
    line.rpid.clear();
    if (contact)
        --contact->use_count;
    if (media_session)
        call_close_media(*this);
    // The stack waits without limit for a transaction that somebody still refers to.
    const osip_transaction_t* last_invite = alias ? alias->inv_trans.get() : nullptr;
    if (last_invite && (inv_trans.is(*last_invite) || reinv_trans.is(*last_invite)))
        alias->inv_trans = {};
}

call_ptr call_create(line& l)
{
    auto c = std::make_unique<call>(l);
    line_ui_cmd(l, "T_OB_DTMF 0");
    ++l.call_count;
    return c;
}

void call_set_account(call& c, alias& account, contact* number)
{
    if (c.contact)
        --c.contact->use_count;
    c.alias = &account;
    c.contact = number;
    if (number)
        ++number->use_count;
}

bool call_is_current(const call& c)
{
    return c.line.cur_call.get() == &c;
}

bool call_is_pending(const call& c)
{
    return klist_search_ex(c.line.pending_calls, c, call_simple_cmp) != nullptr;
}

bool call_is_incoming(const call& c)
{
    return c.dialog && c.dialog->type == CALLEE;
}

bool call_awaits_answer(const call& c)
{
    return c.phase == call_phase::offered;
}

bool call_wants_ring(const call& c)
{
    return c.line_info == line_info_plain || c.line_info == line_info_without_record;
}

bool call_wants_record(const call& c)
{
    return c.line_info == line_info_plain || c.line_info == line_info_without_ring;
}

std::chrono::sys_seconds wall_seconds()
{
    return std::chrono::floor<std::chrono::seconds>(platform::wall_now());
}

call_ptr call_take(call& c)
{
    line& l = c.line;
    if (call_is_current(c))
        return std::move(l.cur_call);
    for (ct_session& session : l.ct_sessions) {
        if (session.first_call.get() == &c)
            return std::move(session.first_call);
        if (session.second_call.get() == &c)
            return std::move(session.second_call);
    }
    return klist_remove_get(l.pending_calls, c);
}

int call_destroy(call* c)
{
    return c && call_take(*c) ? 0 : -1;
}

void call_set_vos_key(call& c, const osip_message_t& invite)
{
    c.vos_key = invite.call_id ? static_cast<unsigned char>(*or_empty(invite.call_id->number)) : 0;
}

alias* line_account(const line& l)
{
    return l.alias ? l.alias : get_registered_alias(l.group);
}

std::string call_id_of(const call& c)
{
    return c.dialog ? or_empty(c.dialog->call_id) : "";
}

int call_cmp(const call& a, const call& b)
{
    return three_way(call_id_of(a), call_id_of(b));
}

int call_simple_cmp(const call& a, const call& b)
{
    return &a == &b ? 0 : 1;
}

int call_search_inv_trans_cmp(const call& c, const osip_transaction_t& transaction)
{
    return c.inv_trans.is(transaction) ? 0 : 1;
}

int call_search_reinv_trans_cmp(const call& c, const osip_transaction_t& transaction)
{
    return c.reinv_trans.is(transaction) ? 0 : 1;
}

int call_dialog_uas_cmp(const call& c, const osip_message_t& request)
{
    return sip_dialog_matches_as_uas(c.dialog.get(), request) ? 0 : 1;
}

int call_dialog_uac_cmp(const call& c, const osip_message_t& response)
{
    return sip_dialog_matches_as_uac(c.dialog.get(), response) ? 0 : 1;
}

} // namespace gw::sigagent
