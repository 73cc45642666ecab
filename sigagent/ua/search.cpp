#include "sigagent/ua/search.h"

#include "sigagent/runtime/log.h"

namespace gw::sigagent {
namespace {

// The first thing that `look` finds on a line.
template <typename Look>
auto search_lines(const phone& ua, Look look) -> decltype(look(std::declval<line&>()))
{
    for (const group& g : ua.groups) {
        for (line& l : g.lines) {
            if (auto* found = look(l))
                return found;
        }
    }
    return nullptr;
}

template <typename Key, typename Predicate>
call* search_call(const phone& ua, const Key& key, Predicate predicate)
{
    return search_lines(ua, [&](const line& l) {
        if (l.cur_call && predicate(*l.cur_call, key) == 0)
            return l.cur_call.get();
        return klist_search_ex(l.pending_calls, key, predicate);
    });
}

template <typename Key, typename Predicate>
call* search_session_call(const phone& ua, const Key& key, Predicate predicate)
{
    return search_lines(ua, [&](const line& l) -> call* {
        for (const ct_session& session : l.ct_sessions) {
            for (call* c : {session.first_call.get(), session.second_call.get()}) {
                if (c && predicate(*c, key) == 0)
                    return c;
            }
        }
        return nullptr;
    });
}

template <typename Key, typename Predicate>
call* search_any_call(const phone& ua, const Key& key, Predicate predicate)
{
    call* found = search_call(ua, key, predicate);
    return found ? found : search_session_call(ua, key, predicate);
}

template <typename Key, typename Predicate>
ct_session* search_session(const phone& ua, const Key& key, Predicate predicate)
{
    return search_lines(
        ua, [&](const line& l) { return klist_search_ex(l.ct_sessions, key, predicate); });
}

alias* search_alias(const phone& ua, const osip_transaction_t& transaction,
                    int (*predicate)(const alias&, const osip_transaction_t&))
{
    for (const group& g : ua.groups) {
        if (alias* account = klist_search_ex(g.aliases, transaction, predicate))
            return account;
    }
    LOG("alias not found!");
    return nullptr;
}

} // namespace

line* phone_search_line_by_transaction(const phone& ua, const osip_transaction_t& transaction)
{
    return search_lines(
        ua, [&](line& l) { return line_search_trans_cmp(l, transaction) == 0 ? &l : nullptr; });
}

alias* phone_search_alias_by_transaction(const phone& ua, const osip_transaction_t& transaction)
{
    return search_alias(ua, transaction, alias_transaction_cmp);
}

alias* phone_search_alias_by_inv_transaction(const phone& ua, const osip_transaction_t& transaction)
{
    return search_alias(ua, transaction, alias_inv_transaction_cmp);
}

alias* phone_search_alias_by_sub_trans(const phone& ua, const osip_transaction_t& transaction)
{
    return search_alias(ua, transaction, alias_subtrans_cmp);
}

alias* phone_search_alias_by_bye_transaction(const phone& ua, const osip_transaction_t& transaction)
{
    return search_alias(ua, transaction, alias_bye_transaction_cmp);
}

call* phone_search_call_by_inv_trans(const phone& ua, const osip_transaction_t& transaction)
{
    return search_call(ua, transaction, call_search_inv_trans_cmp);
}

call* phone_search_call_by_reinv_trans(const phone& ua, const osip_transaction_t& transaction)
{
    return search_call(ua, transaction, call_search_reinv_trans_cmp);
}

call* phone_search_call_by_dialog_uas(const phone& ua, const osip_message_t& request)
{
    return search_call(ua, request, call_dialog_uas_cmp);
}

call* phone_search_call_by_dialog_uac(const phone& ua, const osip_message_t& response)
{
    return search_call(ua, response, call_dialog_uac_cmp);
}

call* phone_search_any_call_by_invite(const phone& ua, const osip_transaction_t& transaction)
{
    call* found = search_any_call(ua, transaction, call_search_inv_trans_cmp);
    return found ? found : search_any_call(ua, transaction, call_search_reinv_trans_cmp);
}

call* phone_search_any_call_by_dialog_uas(const phone& ua, const osip_message_t& request)
{
    return search_any_call(ua, request, call_dialog_uas_cmp);
}

call* phone_search_any_call_by_dialog_uac(const phone& ua, const osip_message_t& response)
{
    return search_any_call(ua, response, call_dialog_uac_cmp);
}

group* phone_search_group_by_number(const phone& ua, std::string_view dial_digits)
{
    return klist_search_ex(ua.groups, dial_digits, group_search_by_alias);
}

ct_session* phone_search_ct_session_by_transaction(const phone& ua,
                                                   const osip_transaction_t& transaction)
{
    return search_session(ua, transaction, ct_session_cmp_trans);
}

ct_session* phone_search_ct_session_by_dialog_uac(const phone& ua, const osip_message_t& response)
{
    return search_session(ua, response, ct_session_cmp_dialog_uac);
}

ct_session* phone_search_ct_session_by_dialog_uas(const phone& ua, const osip_message_t& request)
{
    return search_session(ua, request, ct_session_cmp_dialog_uas);
}

ct_session* phone_search_ct_session_by_call(const phone& ua, const call& c)
{
    return search_session(ua, c, ct_session_cmp_call);
}

} // namespace gw::sigagent
