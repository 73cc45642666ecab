// The INVITE that starts a call, and its CANCEL.
#include "common/text.h"
#include "sigagent/app.h"
#include "sigagent/ua/sipmsg_steps.h"

namespace gw::sigagent {
namespace {

// Who the INVITE says that it comes from.
struct caller {
    const alias& account;
    const contact& number;
    std::string calling_number;
    std::string caller_id; // of the line; may be empty
    bool forwards_caller_id;
};

alias* invite_account(const call& c)
{
    const line& l = c.line;
    for (alias* candidate : {c.alias, l.alias, get_registered_alias(l.group)}) {
        if (candidate)
            return candidate;
    }
    return settings_of(c).gi_p2p != p2p_mode::off ? klist_first(l.group.aliases) : nullptr;
}

// A call that a REFER asked for goes out under the number of the call that carried the REFER.
contact& invite_number(const call& c, const alias& account)
{
    for (const call* holder : {static_cast<const call*>(c.line.cur_call.get()), &c}) {
        if (holder && holder->contact && &holder->contact->alias == &account)
            return *holder->contact;
    }
    return first_contact(account);
}

std::string port_of(const osip_uri_t& uri)
{
    return uri.port ? uri.port : std::to_string(sip_default_port);
}

std::string from_text(const caller& who, const std::string& target_port, bool anonymous)
{
    const settings& config = settings_of(who.account);
    const std::string& domain = who.account.domain;
    const std::string host =
        config.gi_proxy ? phone_of(who.account).client : domain + ':' + target_port;
    if (who.forwards_caller_id)
        return name_addr(who.caller_id, sip_uri(escape_user(who.caller_id), host));
    if (config.gi_proxy)
        return sip_uri(who.calling_number, host);
    if (anonymous) {
        const bool keeps_number = config.gi_pmode == provisioning::clear_bindings;
        return "Anonymous <" + sip_uri(keeps_number ? who.calling_number : "anonymous", domain) +
               '>';
    }
    return name_addr(who.number.display_name, sip_uri(who.calling_number, host) + ";user=phone");
}

// The target without its display name, parameters and headers.
address_ptr bare_to(const osip_uri_t& target, const osip_uri_t& request_uri)
{
    const auto copy = [](const char* text) { return text ? osip_text(text) : nullptr; };
    auto to = osip_make<osip_to_t>();
    to->url = osip_make<osip_uri_t>().release();
    const osip_uri_t& place = target.host ? target : request_uri;
    to->url->scheme = copy(place.scheme);
    to->url->username = copy(target.username);
    to->url->password = copy(target.password);
    to->url->host = copy(place.host);
    to->url->port = copy(place.port);
    return to;
}

void add_replaces(osip_message_t& request, const osip_uri_t& target)
{
    for (const auto* header : osip_items<osip_uri_header_t>(target.url_headers)) {
        if (iequals(or_empty(header->gname), "replaces")) {
            add_header_first(request, header->gname, header_safe(or_empty(header->gvalue)));
            return;
        }
    }
}

void add_caller(osip_message_t& request, const caller& who)
{
    const std::string caller_id_user = escape_user(who.caller_id);
    if (!who.caller_id.empty())
        add_remote_party_id(request, who.caller_id, " ",
                            sip_uri(caller_id_user, who.account.domain));
    const std::string& user = who.forwards_caller_id ? caller_id_user : who.calling_number;
    osip_message_set_contact(&request, own_contact(phone_of(who.account), user).c_str());
}

} // namespace

message_ptr build_invite_msg(call& c, const osip_to_t& target, const osip_call_id_t* call_id,
                             const osip_from_t* from, bool anonymous)
{
    phone& ua = phone_of(c);
    const alias* account = invite_account(c);
    if (!account)
        return NO_MESSAGE("alias not found!");
    if (!target.url || (!target.url->host && !target.url->username))
        return NO_MESSAGE("contact error!");
    const osip_uri_t& callee = *target.url;
    const std::string place =
        callee.host ? host_of(&callee) + ':' + port_of(callee) : account->proxy;
    auto request = new_request(ua, "INVITE",
                               osip_read<osip_uri_t>(sip_uri(escape_user(user_of(&callee)), place)),
                               via_form::rport);
    if (!request->req_uri)
        return NO_MESSAGE("contact error!");
    add_transport_udp(*request);
    request->to = bare_to(callee, *request->req_uri).release();
    add_replaces(*request, callee);

    contact& number = invite_number(c, *account);
    const std::string one_shot = std::exchange(ua.one_shot_number, {});
    const caller who{
        .account = *account,
        .number = number,
        .calling_number = one_shot.empty() ? number.dial_digits : escape_user(one_shot),
        .caller_id = c.line.rpid,
        .forwards_caller_id = !c.line.rpid.empty() && settings_of(ua).gi_cid_fw_mode,
    };
    if (from)
        request->from = osip_copy(from).release();
    else
        set_new_from(*request, from_text(who, port_of(callee), anonymous));
    if (call_id)
        request->call_id = osip_copy(call_id).release();
    else
        set_call_id(*request, ua, osip_call_id_new_random());
    // Another call may have wound the counter back since this call's last INVITE.
    c.ack_cseq = number.invite_cseq = std::max(number.invite_cseq, c.ack_cseq) + 1;
    set_cseq(*request, c.ack_cseq);

    add_caller(*request, who);
    osip_message_set_allow(request.get(), allowed_methods);
    set_route_by_alias(*request, account);
    add_mac(*request, ua);
    return checked(std::move(request));
}

message_ptr build_cancel_msg(call& c)
{
    if (!c.inv_trans)
        return NO_MESSAGE("invite transaction is null!");
    // The transaction gets its request only in the stack's next step.
    const osip_message_t* invite =
        c.inv_trans->orig_request ? c.inv_trans->orig_request : c.sent_invite.get();
    if (!invite)
        return NO_MESSAGE("Cannot find orig sip msg!");
    auto via = osip_copy(osip_item<osip_via_t>(invite->vias));
    if (!via)
        return NO_MESSAGE("something wrong!");

    auto request = new_request_without_via(phone_of(c), "CANCEL", osip_copy(invite->req_uri));
    osip_list_add(&request->vias, via.release(), 0);
    copy_identity(*request, *invite);
    set_cseq(*request, cseq_of(*invite));
    set_body(*request, nullptr, {});
    if (copy_routes(request->routes, invite->routes) != 0)
        return nullptr;
    return checked(std::move(request));
}

} // namespace gw::sigagent
