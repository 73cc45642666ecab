// Finding the line, account, call or transfer session that a transaction or message belongs to.
#pragma once

#include "sigagent/ua/phone.h"

namespace gw::sigagent {

line* phone_search_line_by_transaction(const phone& ua, const osip_transaction_t& transaction);

alias* phone_search_alias_by_transaction(const phone& ua, const osip_transaction_t& transaction);
alias* phone_search_alias_by_inv_transaction(const phone& ua,
                                             const osip_transaction_t& transaction);
alias* phone_search_alias_by_sub_trans(const phone& ua, const osip_transaction_t& transaction);
alias* phone_search_alias_by_bye_transaction(const phone& ua,
                                             const osip_transaction_t& transaction);

call* phone_search_call_by_inv_trans(const phone& ua, const osip_transaction_t& transaction);
call* phone_search_call_by_reinv_trans(const phone& ua, const osip_transaction_t& transaction);
call* phone_search_call_by_dialog_uas(const phone& ua, const osip_message_t& request);
call* phone_search_call_by_dialog_uac(const phone& ua, const osip_message_t& response);

// These also look among the calls of the transfer sessions.
call* phone_search_any_call_by_invite(const phone& ua, const osip_transaction_t& transaction);
call* phone_search_any_call_by_dialog_uas(const phone& ua, const osip_message_t& request);
call* phone_search_any_call_by_dialog_uac(const phone& ua, const osip_message_t& response);

// The first group that has the number; or null.
group* phone_search_group_by_number(const phone& ua, std::string_view dial_digits);

ct_session* phone_search_ct_session_by_transaction(const phone& ua,
                                                   const osip_transaction_t& transaction);
ct_session* phone_search_ct_session_by_dialog_uac(const phone& ua, const osip_message_t& response);
ct_session* phone_search_ct_session_by_dialog_uas(const phone& ua, const osip_message_t& request);
ct_session* phone_search_ct_session_by_call(const phone& ua, const call& c);

} // namespace gw::sigagent
