// Turning what was dialled into an address, and calling it or transferring a call to it.
#include "common/text.h"
#include "sigagent/app.h"
#include "sigagent/line/sdp.h"
#include "sigagent/line/steps.h"
#include "sigagent/runtime/log.h"
#include "sigagent/sipstack/fields.h"
#include "sigagent/sipstack/serialise.h"
#include "sigagent/ua/auth.h"
#include "sigagent/ua/call_ops.h"
#include "sigagent/ua/callback_steps.h"
#include "sigagent/ua/sipmsg.h"

namespace gw::sigagent {
namespace {

// A blank stands for a line end of the user interface. Only beside a URI in angle brackets can it
// be part of a display name.
std::string without_blanks(std::string_view dialled)
{
    std::string text{trim(dialled)};
    if (!contains(text, "<"))
        std::erase(text, ' ');
    return text;
}

// Null unless the text is an address with a host.
address_ptr read_address(const std::string& text)
{
    address_ptr address = osip_read<osip_to_t>(text);
    return address && !host_of(address->url).empty() ? std::move(address) : nullptr;
}

// A bare number lands in the host.
address_ptr read_dialled(const std::string& text)
{
    address_ptr address = read_address(text);
    return address ? std::move(address) : read_address("sip:" + text);
}

address_ptr number_at(const std::string& number, const std::string& host)
{
    LOG("no host");
    return read_address(format("sip:%s@%s", number.c_str(), host.c_str()));
}

// Removes a leading "#d", and returns d; 1 when there is none.
int take_selector(std::string& number)
{
    if (number.size() < 2 || number[0] != '#' || !is_digit(number[1]))
        return 1;
    const int selector = number[1] - '0';
    number.erase(0, 2);
    return selector;
}

// Ids count through all groups, but a user interface may count within its own.
alias* selected_account(const group& g, int selector)
{
    if (alias* account = group_get_alias_by_id(g, selector - 1))
        return account;
    int position = 0;
    return klist_search_ex(g.aliases, [&](const alias&) { return ++position == selector ? 0 : 1; });
}

// The number to call from; null when its account is not registered.
contact* choose_caller(const line& l, std::string& number)
{
    const settings& config = settings_of(l);
    const bool selects = config.gi_p2p != p2p_mode::serverless;
    if (selects && config.gi_mul_svr) {
        const alias* account = selected_account(l.group, take_selector(number));
        const bool usable = account && account->state == registration::registered;
        return usable ? &first_contact(*account) : nullptr;
    }
    const alias* account = get_registered_alias(l.group);
    if (!account)
        return nullptr;
    if (selects && config.gi_mul_num)
        return alias_get_contact_by_id(*account, take_selector(number) - 1);
    return &first_contact(*account);
}

address_ptr invite_target(const alias& account, const std::string& dialled)
{
    address_ptr target = read_dialled(dialled);
    if (!target || !user_of(target.get()).empty())
        return target;
    const std::string number = host_of(target->url);
    const auto client =
        settings_of(account).gi_proxy ? get_cli_addr(phone_of(account), number) : std::nullopt;
    return number_at(number, client.value_or(account.proxy));
}

address_ptr transfer_target(const phone& ua, std::string_view refer_to)
{
    address_ptr target = osip_read<osip_to_t>(std::string{refer_to});
    if (!target || !target->url)
        return nullptr;
    const osip_uri_t& uri = *target->url;
    if (user_of(&uri).empty()) // "sip:100" and "tel:100" keep their numbers in different fields
        return number_at(or_empty(uri.host ? uri.host : uri.string), ua.server);
    LOG("user:%s host:%s", sip_loggable(uri.username).c_str(), or_empty(uri.host));
    if (const auto replaces = parameter(uri.url_headers, "Replaces"))
        LOG("Replaces:%s", sip_loggable(*replaces).c_str());
    return target;
}

address_ptr refer_target(const call& c, std::string dialled)
{
    if (settings_of(c).multi_account() && dialled.starts_with('#'))
        dialled.erase(0, 2);
    address_ptr target = read_dialled(dialled);
    if (!target || !user_of(target.get()).empty())
        return target;
    const alias* account = c.alias ? c.alias : line_account(c.line);
    target = account ? number_at(host_of(target->url), account->proxy) : nullptr;
    LOG("url=%s", osip_print(target.get()).c_str());
    return target;
}

int start_call(call& c, const osip_to_t& target, bool anonymous)
{
    message_ptr invite = build_invite_msg(c, target, nullptr, nullptr, anonymous);
    if (!invite)
        return FAIL_WITH("build invite message error!");
    call_set_vos_key(c, *invite);
    const bool current = call_is_current(c);
    if (!current)
        phone_disable_media(c.line.cur_call.get());
    if (phone_open_media(&c) < 0)
        return FAIL_WITH("open media error!");
    c.local_sdp = current ? line_create_sdp(c.line) : line_create_sdp_with_call(c);
    if (!c.local_sdp)
        return FAIL_WITH("create local sdp error!");
    attach_sdp(*invite, c.local_sdp.get());
    copy_authorization(c, *invite);
    return phone_send_invite(c, *c.alias, std::move(invite));
}

} // namespace

int phone_invite(line& l, std::string_view number)
{
    settings& config = settings_of(l);
    config.gi_set_ptime = config.gi_ptime;
    const bool anonymous = number.starts_with('_');
    std::string dialled = without_blanks(number.substr(anonymous ? 1 : 0));

    contact* caller = choose_caller(l, dialled);
    if (!caller) {
        LOG("Alias not found!");
        return no_usable_account;
    }
    alias& account = caller->alias;
    account.cur_contact = caller;
    l.alias = &account;
    const address_ptr target = invite_target(account, dialled);
    if (!target)
        return FAIL_WITH("contact error!");

    line_make_current(l, call_create(l));
    call_set_account(*l.cur_call, account, caller);
    if (start_call(*l.cur_call, *target, anonymous) == 0)
        return 0;
    l.cur_call.reset();
    return -1;
}

int phone_transfer_invite(line& l, std::string_view target)
{
    const address_ptr to = transfer_target(phone_of(l), target);
    alias* account = line_account(l);
    if (!to || !account)
        return -1;

    call_ptr c = call_create(l);
    call_set_account(*c, *account,
                     account->cur_contact ? account->cur_contact : &first_contact(*account));
    if (start_call(*c, *to, false) < 0) {
        if (l.state == line_state::connected)
            phone_enable_media(l.cur_call.get());
        return -1;
    }

    auto session = ct_session_create(l);
    session->transferee = true;
    session->first_call = std::move(l.cur_call);
    session->second_call = std::move(c);
    session->state = ct_state::ct_connecting;
    return klist_push(l.ct_sessions, std::move(session));
}

int phone_refer(call* c, std::string_view target, std::string_view replaces,
                std::string_view target_host)
{
    if (!c || c->phase != call_phase::up)
        return -1;
    const address_ptr refer_to = refer_target(*c, without_blanks(target));
    if (!refer_to)
        return FAIL_WITH("contact error!");
    if (!replaces.empty()) {
        // The value comes escaped, and the library would escape it a second time.
        char* value = osip_text(replaces);
        __osip_uri_unescape(value);
        osip_uri_uheader_add(refer_to->url, osip_text("Replaces"), value);
    }

    message_ptr refer = build_refer_msg(*c, *refer_to, target_host);
    if (!refer)
        return FAIL_WITH("build refer message error!");
    copy_authorization(*c, *refer);
    c->refer_challenge_count = 0;
    return phone_send_request(phone_of(*c), std::move(refer)) ? 0 : -1;
}

} // namespace gw::sigagent
