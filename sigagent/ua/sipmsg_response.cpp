// Responses to the requests that the agent receives.
#include "sigagent/app.h"
#include "sigagent/ua/sipmsg_steps.h"

namespace gw::sigagent {
namespace {

struct reason_row {
    int status;
    const char* phrase;
};

constexpr reason_row g_reason_map[] = {
    {100, "Trying"},
    {180, "Ringing"},
    {183, "Ringing"},
    {200, "OK"},
    {202, "Accepted"},
    {302, "Moved Temporarily"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {408, "Request Timeout"},
    {480, "Temporarily Unavailable"},
    {481, "Call/Transaction Does Not Exist"},
    {486, "Busy Here"},
    {487, "Request Terminated"},
    {489, "Bad Event"},
    {501, "Not Implemented"},
    {503, "Service Unavailable"},
    {606, "Not Acceptable"},
};

int vias_copy(const osip_message_t& request, osip_message_t& response)
{
    for (const auto* original : osip_items<osip_via_t>(request.vias)) {
        auto via = osip_copy(original);
        if (!via)
            return -1;
        osip_list_add(&response.vias, via.release(), -1);
    }
    return 0;
}

int record_routes_copy(const osip_message_t& request, osip_message_t& response)
{
    return copy_routes(response.record_routes, request.record_routes);
}

message_ptr new_response(const osip_message_t& request, const phone& ua, int status)
{
    auto response = osip_make<osip_message_t>();
    response->sip_version = osip_text("SIP/2.0");
    response->status_code = status;
    response->reason_phrase = osip_text(get_reason(status));
    copy_identity(*response, request);
    response->cseq = osip_copy(request.cseq).release();
    if (!response->to || !response->from || !response->call_id || !response->cseq ||
        vias_copy(request, *response) != 0 || record_routes_copy(request, *response) != 0)
        return NO_MESSAGE("sip message init error!");
    add_user_agent(*response, ua);
    set_body(*response, nullptr, {});
    return response;
}

} // namespace

const char* get_reason(int status)
{
    for (const reason_row& row : g_reason_map) {
        if (row.status == status)
            return row.phrase;
    }
    return "Unknown";
}

message_ptr build_response_msg(const osip_message_t& request, phone& ua, int status)
{
    LOG("build response msg !!!!!!!!!!!!!!!!!!");
    auto response = new_response(request, ua, status);
    if (response && set_route2(*response, ua, request) != 0)
        LOG("set route fail!");
    return response;
}

message_ptr build_3xx_msg(const osip_message_t& request, alias& account, int status)
{
    auto response = new_response(request, phone_of(account), status);
    if (!response)
        return nullptr;
    const std::string target = '<' + sip_uri(account.forward_number, account.server) + '>';
    osip_message_set_contact(response.get(), target.c_str());
    set_route_by_alias(*response, &account);
    return response;
}

int set_contact(osip_message_t& message, const group& g)
{
    const alias* account = klist_first(g.aliases);
    return account ? set_contact_by_alias(message, *account) : -1;
}

int set_contact_by_alias(osip_message_t& message, const alias& account)
{
    const contact& number = account.cur_contact ? *account.cur_contact : first_contact(account);
    osip_message_set_contact(&message, own_contact(phone_of(account), number.dial_digits).c_str());
    return 0;
}

} // namespace gw::sigagent
