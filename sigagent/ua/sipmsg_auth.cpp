// Sending a challenged REFER, BYE or SUBSCRIBE again, with credentials.
#include "sigagent/app.h"
#include "sigagent/ua/auth.h"
#include "sigagent/ua/sipmsg_steps.h"

namespace gw::sigagent {
namespace {

// It keeps its Routes: by any other path it would miss the proxy that asked for the credentials.
message_ptr repeat_request(const phone& ua, const osip_message_t& original, int cseq)
{
    auto request = new_request(ua, or_empty(original.sip_method), osip_copy(original.req_uri));
    copy_identity(*request, original);
    set_cseq(*request, cseq);
    copy_routes(request->routes, original.routes);
    add_contact_of_from(*request, ua);
    return request;
}

int answer_challenge(osip_message_t& request, const osip_message_t& response, const contact& number)
{
    const alias& account = number.alias;
    if (const auto* proxy = osip_item<osip_proxy_authenticate_t>(response.proxy_authenticates)) {
        if (add_proxy_auth2(request, account, digest_uri::to, number, proxy) != 0)
            return FAIL_WITH("add proxy auth error!");
        return 0;
    }
    const auto* www = osip_item<osip_www_authenticate_t>(response.www_authenticates);
    if (add_www_auth2(request, account, digest_uri::to, number, www) != 0)
        return FAIL_WITH("add www auth error!");
    return 0;
}

osip_transaction_t* send_with_auth(message_ptr request, const osip_message_t& challenge,
                                   const contact& number)
{
    if (answer_challenge(*request, challenge, number) != 0)
        return nullptr;
    return phone_send_request(phone_of(number), checked(std::move(request)));
}

void copy_header(osip_message_t& request, const osip_message_t& original, const char* name)
{
    if (const auto value = header_value(original, name))
        add_header(request, name, *value);
}

} // namespace

osip_transaction_t* build_refer_msg_with_auth(const osip_message_t& refer,
                                              const osip_message_t& challenge, contact* number,
                                              call& c)
{
    if (!c.dialog)
        return NO_MESSAGE("dialog is empty");
    const contact* owner = c.contact ? c.contact.get() : number;
    if (!owner)
        return NO_MESSAGE("can not get contact");
    auto request = repeat_request(phone_of(c), refer, next_dialog_cseq(c, number, cseq_rule::bump));
    copy_header(*request, refer, "Refer-To");
    copy_header(*request, refer, "Referred-By");
    add_header(*request, "Supported", "replaces");
    return send_with_auth(std::move(request), challenge, *owner);
}

osip_transaction_t* build_bye_msg_with_auth(const osip_message_t& bye,
                                            const osip_message_t& challenge, alias& account)
{
    const contact* number = get_contact_from_msg(bye, account);
    if (!number)
        return NO_MESSAGE("can not get contact");
    auto request = repeat_request(phone_of(account), bye, cseq_of(bye) + 1);
    set_body(*request, nullptr, {});
    account.bye_trans = send_with_auth(std::move(request), challenge, *number);
    return account.bye_trans.get();
}

osip_transaction_t* build_subscribe_msg_with_auth(const osip_message_t& subscribe,
                                                  const osip_message_t& challenge, alias& account)
{
    contact& number = first_contact(account);
    auto request = repeat_request(phone_of(account), subscribe, ++number.register_cseq);
    add_subscription_headers(*request, account, "message-summary");
    osip_transaction_t* transaction = send_with_auth(std::move(request), challenge, number);
    // Otherwise the end of the challenged transaction arranges the next attempt.
    if (transaction)
        account.sub_trans = transaction;
    return transaction;
}

} // namespace gw::sigagent
