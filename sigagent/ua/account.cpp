#include "sigagent/ua/account.h"

#include "common/text.h"
#include "sigagent/app.h"
#include "sigagent/line/uitrans.h"
#include "sigagent/line/voxtrans.h"
#include "sigagent/runtime/log.h"
#include "sigagent/sipstack/fields.h"
#include "sigagent/ua/trust.h"

namespace gw::sigagent {
namespace {

constexpr size_t max_trunk_gw_list = 255;

int matches(bool condition)
{
    return condition ? 0 : 1;
}

std::string get_username_from_msg(const osip_message_t& message)
{
    return user_of(message.from);
}

} // namespace

contact::contact(sigagent::alias& owner) : kobject{type, &owner}, alias{owner} {}

alias::alias(sigagent::group& owner) : kobject{type, &owner}, group{owner} {}

void set_source_list(phone& ua, klist<std::string, std::string_view>& sources,
                     std::string_view list)
{
    // Only whole items: half an address would admit somebody else.
    if (list.size() > max_trunk_gw_list)
        list = list.substr(0, std::min(list.rfind(',', max_trunk_gw_list), max_trunk_gw_list));
    for (const std::string_view item : split(list, ',')) {
        std::string entry = chop(item);
        if (entry.empty())
            continue;
        if (entry != any_source && !is_ip_prefix_pattern(entry))
            entry = resolve_domain(ua, entry);
        LOG("ls_trunk_gw=%s", entry.c_str());
        klist_push_back(sources, std::make_unique<std::string>(entry));
    }
}

void set_trunk_gw(phone& ua, alias& account, std::string_view list)
{
    set_source_list(ua, account.trunk_gateways, list);
}

bool is_ip_prefix_pattern(std::string& text)
{
    if (std::count(text.begin(), text.end(), '.') != 3)
        return false;
    const size_t length = text.rfind('.') + 1;
    const bool numeric = text.find_first_not_of("0123456789.") >= length;
    if (!numeric || (length < text.size() && text[length] != 'x' && text[length] != 'X'))
        return false;
    text.resize(length);
    return true;
}

int trunk_gw_cmp(const std::string& entry, const std::string_view& source)
{
    if (entry == any_source)
        return 0;
    size_t compared = source.find(':');
    if (entry.ends_with('.'))
        compared = entry.size();
    else if (contains(entry, ":"))
        compared = source.size();
    return three_way(std::string_view{entry}, source.substr(0, compared));
}

bool contact_idle(const contact& number)
{
    return number.alias.call_waiting || klist_search_ex(number.alias.group.lines, line_search_idle);
}

int contact_cmp(const contact& number, const std::string_view& dial_digits)
{
    return three_way(std::string_view{number.dial_digits}, dial_digits);
}

int contact_gw_prefix_cmp(const contact& number, std::string_view dialled)
{
    return matches(contact_gw_prefix_cmp2(number, dialled) == 0 && contact_idle(number));
}

int contact_gw_prefix_cmp2(const contact& number, std::string_view dialled)
{
    return matches(!number.gw_prefix.empty() && dialled.starts_with(number.gw_prefix));
}

int contact_transaction_cmp(const contact& number, const osip_transaction_t& transaction)
{
    return matches(number.reg_trans.is(transaction));
}

int contact_id_cmp(const contact& number, int index)
{
    return matches(number.index == index);
}

int alias_cmp(const alias& account, const std::string_view& dial_digits)
{
    return matches(klist_search(account.contacts, dial_digits));
}

int alias_search_by_dial_digits(const alias& account, std::string_view dial_digits)
{
    return alias_cmp(account, dial_digits);
}

int alias_id_cmp(const alias& account, int id)
{
    return matches(account.id == id);
}

int alias_forward_cmp(const alias& account, std::string_view dial_digits)
{
    const bool forwards =
        account.forward_type != forwarding::off && !account.forward_number.empty();
    return forwards && alias_cmp(account, dial_digits) == 0 ? 0 : -1;
}

int alias_gw_prefix_cmp(const alias& account, std::string_view dialled)
{
    return matches(klist_search_ex(account.contacts, dialled, contact_gw_prefix_cmp));
}

int alias_gw_prefix_cmp2(const alias& account, std::string_view dialled)
{
    return matches(klist_search_ex(account.contacts, dialled, contact_gw_prefix_cmp2));
}

int alias_transaction_cmp(const alias& account, const osip_transaction_t& transaction)
{
    return klist_search_ex(account.contacts, transaction, contact_transaction_cmp) ? 0 : -1;
}

int alias_subtrans_cmp(const alias& account, const osip_transaction_t& transaction)
{
    return matches(account.sub_trans.is(transaction));
}

int alias_bye_transaction_cmp(const alias& account, const osip_transaction_t& transaction)
{
    return matches(account.bye_trans.is(transaction));
}

int alias_inv_transaction_cmp(const alias& account, const osip_transaction_t& transaction)
{
    return matches(account.inv_trans.is(transaction));
}

int group_search_by_alias(const group& g, std::string_view dial_digits)
{
    return matches(klist_search(g.aliases, dial_digits));
}

int group_gw_prefix_cmp(const group& g, std::string_view dialled)
{
    return matches(klist_search_ex(g.aliases, dialled, alias_gw_prefix_cmp));
}

int group_gw_prefix_cmp2(const group& g, std::string_view dialled)
{
    return matches(klist_search_ex(g.aliases, dialled, alias_gw_prefix_cmp2));
}

int alias_registered_count(const alias& account, int& count)
{
    if (account.state == registration::registered)
        ++count;
    return 0;
}

contact& first_contact(const alias& account)
{
    return *account.contacts.begin();
}

const std::string& get_dial_digits(const alias& account)
{
    return first_contact(account).dial_digits;
}

contact* alias_get_contact_by_id(const alias& account, int index)
{
    return klist_search_ex(account.contacts, index, contact_id_cmp);
}

alias* group_get_alias_by_id(const group& g, int id)
{
    return klist_search_ex(g.aliases, id, alias_id_cmp);
}

alias* get_alias_by_id(const group& g, int id)
{
    return group_get_alias_by_id(g, id);
}

alias* get_registered_alias(const group& g)
{
    for (alias& account : g.aliases) {
        if (account.state == registration::registered)
            return &account;
    }
    return settings_of(g).gi_p2p == p2p_mode::serverless ? klist_first(g.aliases) : nullptr;
}

contact* get_contact_by_dial_digits(const alias& account, std::string_view dial_digits)
{
    if (contact* exact = klist_search(account.contacts, dial_digits))
        return exact;
    if (contact* by_prefix = klist_search_ex(account.contacts, dial_digits, contact_gw_prefix_cmp))
        return by_prefix;
    return klist_first(account.contacts);
}

contact* get_contact_from_msg(const osip_message_t& message, const alias& account)
{
    if (contact* number = klist_search(account.contacts, get_username_from_msg(message)))
        return number;
    // The From then holds the first caller's identity, not one of ours.
    return settings_of(account).gi_cid_fw_mode ? account.cur_contact : nullptr;
}

contact* get_contact_from_received_msg(const osip_message_t& message, const alias& account)
{
    return klist_search(account.contacts, user_of(message.to));
}

call* group_search_call_by_replaces(const group& g, std::string_view replaces)
{
    for (const line& l : g.lines) {
        if (l.cur_call && line_search_replaces(*l.cur_call, replaces) == 0)
            return l.cur_call.get();
        if (call* pending = klist_search_ex(l.pending_calls, replaces, line_search_replaces))
            return pending;
    }
    return nullptr;
}

int group_connect_ui(group& g, ksock_list& sockets)
{
    for (line& l : g.lines)
        line_connect_ui(l, sockets);
    return 0;
}

int group_connect_vox(group& g, ktimer& timers)
{
    for (line& l : g.lines)
        line_connect_vox(l, timers);
    return 0;
}

void group_ui_cmd(group& g, std::string_view text)
{
    for (line& l : g.lines)
        line_ui_cmd(l, text);
}

void group_change_state(group& g, line_event event)
{
    klist_do(g.lines, event, line_change_state);
}

} // namespace gw::sigagent
