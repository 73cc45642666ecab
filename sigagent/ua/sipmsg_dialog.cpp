// The requests inside the dialog of a call.
#include "sigagent/app.h"
#include "sigagent/ua/auth.h"
#include "sigagent/ua/sipmsg_steps.h"

namespace gw::sigagent {
namespace {

// All that the dialog decides but the CSeq. With an account, `ignore_contact` can apply.
message_ptr dialog_request(const call& c, const char* method, const alias* account = nullptr,
                           via_form via = via_form::plain)
{
    const osip_dialog_t& dialog = *c.dialog;
    auto request = new_request(phone_of(c), method, nullptr, via);
    if (request_fill_request_uri_from_dialog(account, *request, dialog) != 0 ||
        request_fill_route_from_dialog(*request, dialog) != 0)
        return nullptr;
    request->to = osip_copy(dialog.remote_uri).release();
    request->from = osip_copy(dialog.local_uri).release();
    osip_message_set_call_id(request.get(), or_empty(dialog.call_id));
    return checked(std::move(request));
}

// The last steps of a BYE, REFER or NOTIFY.
void finish_request(osip_message_t& request, call& c, cseq_rule rule)
{
    set_cseq(request, next_dialog_cseq(c, c.contact.get(), rule));
    add_contact_of_from(request, phone_of(c));
    set_route(request, phone_of(c));
}

// A call must be able to end even when its account has lost its registration meanwhile.
const alias* ending_account(const call& c)
{
    for (const alias* candidate : {c.line.alias, get_registered_alias(c.line.group), c.alias}) {
        if (candidate)
            return candidate;
    }
    return nullptr;
}

contact& number_of(const call& c, const alias& account)
{
    return c.contact ? *c.contact : first_contact(account);
}

void redirect_refer(osip_message_t& refer, const phone& ua, std::string_view target_host)
{
    osip_uri_free(refer.req_uri);
    refer.req_uri = osip_read<osip_uri_t>(sip_uri({}, target_host)).release();
    const address_ptr dialog_to{refer.to};
    refer.to =
        osip_read<osip_to_t>(sip_uri({}, ua.domain.empty() ? target_host : ua.domain)).release();
    if (const std::string tag = tag_of(dialog_to.get()); refer.to && !tag.empty())
        set_tag(*refer.to, tag);
}

// With a caller-id, the re-INVITE names it in a Remote-Party-ID.
message_ptr reinvite(call& c, alias* account, std::string_view caller_id)
{
    if (!c.dialog)
        return NO_MESSAGE("dialog is empty");
    if (!account)
        return NO_MESSAGE("alias not found!");
    auto request = dialog_request(c, "INVITE");
    if (!request)
        return nullptr;
    const phone& ua = phone_of(c);
    contact& number = number_of(c, *account);
    add_transport_udp(*request);
    c.ack_cseq = next_dialog_cseq(c, &number, cseq_rule::sync);
    set_cseq(*request, c.ack_cseq);
    if (!caller_id.empty())
        add_remote_party_id(*request, caller_id, "", sip_uri(number.dial_digits, account->domain));
    const std::string own = '<' + sip_uri(number.dial_digits, ua.client) + "; transport=udp>";
    osip_message_set_contact(request.get(), own.c_str());
    add_mac(*request, ua);
    return request;
}

} // namespace

message_ptr build_reinvite_msg2(call& c, alias* account)
{
    return reinvite(c, account, {});
}

message_ptr build_reinvite_msg(call& c, alias* account)
{
    return reinvite(c, account, c.line.rpid);
}

message_ptr build_bye_msg(call& c)
{
    if (!c.dialog)
        return NO_MESSAGE("dialog is null!");
    const alias* account = ending_account(c);
    if (!account)
        return NO_MESSAGE("alias not found!");
    auto request = dialog_request(c, "BYE", account);
    if (!request)
        return nullptr;
    set_body(*request, nullptr, {});
    finish_request(*request, c, cseq_rule::bump);
    return request;
}

message_ptr build_ack_msg(call& c)
{
    if (!c.dialog)
        return NO_MESSAGE("dialog is null!");
    const alias* account = ending_account(c);
    if (!account)
        return NO_MESSAGE("alias not found!");
    auto request = dialog_request(c, "ACK", account, via_form::rport);
    if (!request)
        return nullptr;
    set_cseq(*request, c.ack_cseq != 0 ? c.ack_cseq : c.dialog->local_cseq);
    set_body(*request, nullptr, {});
    copy_credentials(request->proxy_authorizations, c.proxy_authorization);
    add_contact_of_from(*request, phone_of(c));
    return request;
}

message_ptr build_refer_msg(call& c, const osip_to_t& refer_to, std::string_view target_host)
{
    if (!c.dialog)
        return NO_MESSAGE("dialog is empty");
    auto request = dialog_request(c, "REFER");
    if (!request)
        return nullptr;
    if (!target_host.empty())
        redirect_refer(*request, phone_of(c), target_host);
    add_header(*request, "Refer-to", osip_print(&refer_to));
    add_header(*request, "Referred-by", osip_print(request->from->url));
    finish_request(*request, c, cseq_rule::bump);
    return checked(std::move(request));
}

message_ptr build_notify_msg(call& c, const char* event, const char* subscription_state,
                             std::string_view sipfrag)
{
    if (!c.dialog)
        return NO_MESSAGE("dialog is null!");
    auto request = dialog_request(c, "NOTIFY");
    if (!request)
        return nullptr;
    add_header(*request, "Event", event);
    add_header(*request, "Subscription-State", subscription_state);
    set_body(*request, sipfrag.empty() ? nullptr : "message/sipfrag", sipfrag);
    finish_request(*request, c, cseq_rule::sync);
    return request;
}

message_ptr build_info_msg(line& l, const char* content_type)
{
    if (!l.cur_call)
        return NO_MESSAGE("current call is empty!");
    call& c = *l.cur_call;
    if (!c.dialog)
        return NO_MESSAGE("dialog is empty");
    auto request = dialog_request(c, "INFO");
    if (!request)
        return nullptr;
    if (!request->from->url)
        return NO_MESSAGE(" no uri in msg");
    const std::string user = user_of(request->from);
    if (user.empty())
        return NO_MESSAGE("user name not found!");
    const alias* account = klist_search_ex(l.group.aliases, user, alias_search_by_dial_digits);
    if (!account)
        account = l.alias ? l.alias : c.alias;
    if (!account)
        return NO_MESSAGE("alias not found!");

    const phone& ua = phone_of(l);
    contact& number = number_of(c, *account);
    osip_message_set_contact(request.get(), own_contact(ua, number.dial_digits).c_str());
    set_cseq(*request, next_dialog_cseq(c, &number, cseq_rule::sync));
    osip_message_set_content_type(request.get(),
                                  content_type ? content_type : "application/dtmf-relay");
    set_route(*request, ua);
    return request;
}

} // namespace gw::sigagent
