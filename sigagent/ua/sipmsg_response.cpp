// Responses to the requests that the agent receives.
#include "sigagent/app.h"
#include "sigagent/ua/sipmsg_steps.h"

namespace gw::sigagent {
namespace {

struct reason_row {
    int status;
    const char* phrase;
};

// The phrases of RFC 3261 section 21, and of the extensions that define further codes. A peer reads
// only the code, but a person reading a trace or a phone's display reads the phrase.
constexpr reason_row g_reason_map[] = {
    {100, "Trying"},
    {180, "Ringing"},
    {181, "Call Is Being Forwarded"},
    {182, "Queued"},
    {183, "Session Progress"},
    {199, "Early Dialog Terminated"}, // RFC 6228
    {200, "OK"},
    {202, "Accepted"},        // RFC 3265
    {204, "No Notification"}, // RFC 5839
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Moved Temporarily"},
    {305, "Use Proxy"},
    {380, "Alternative Service"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {410, "Gone"},
    {412, "Conditional Request Failed"}, // RFC 3903
    {413, "Request Entity Too Large"},
    {414, "Request-URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Unsupported URI Scheme"},
    {417, "Unknown Resource-Priority"}, // RFC 4412
    {420, "Bad Extension"},
    {421, "Extension Required"},
    {422, "Session Interval Too Small"}, // RFC 4028
    {423, "Interval Too Brief"},
    {424, "Bad Location Information"},  // RFC 6442
    {428, "Use Identity Header"},       // RFC 4474
    {429, "Provide Referrer Identity"}, // RFC 3892
    {430, "Flow Failed"},               // RFC 5626
    {433, "Anonymity Disallowed"},      // RFC 5079
    {436, "Bad Identity-Info"},         // RFC 4474
    {437, "Unsupported Certificate"},
    {438, "Invalid Identity Header"},
    {439, "First Hop Lacks Outbound Support"}, // RFC 5626
    {440, "Max-Breadth Exceeded"},             // RFC 5393
    {469, "Bad Info Package"},                 // RFC 6086
    {470, "Consent Needed"},                   // RFC 5360
    {480, "Temporarily Unavailable"},
    {481, "Call/Transaction Does Not Exist"},
    {482, "Loop Detected"},
    {483, "Too Many Hops"},
    {484, "Address Incomplete"},
    {485, "Ambiguous"},
    {486, "Busy Here"},
    {487, "Request Terminated"},
    {488, "Not Acceptable Here"},
    {489, "Bad Event"}, // RFC 3265
    {491, "Request Pending"},
    {493, "Undecipherable"},
    {494, "Security Agreement Required"}, // RFC 3329
    {500, "Server Internal Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Server Time-out"},
    {505, "Version Not Supported"},
    {513, "Message Too Large"},
    {580, "Precondition Failure"}, // RFC 3312
    {600, "Busy Everywhere"},
    {603, "Decline"},
    {604, "Does Not Exist Anywhere"},
    {606, "Not Acceptable"},
    {607, "Unwanted"}, // RFC 8197
    {608, "Rejected"}, // RFC 8688
};

// A code that no RFC names, such as one that the user interface gives to refuse a call, is read by
// its class (RFC 3261, sections 7.2 and 21), and so is named by it.
constexpr const char* class_phrases[] = {"Provisional",  "Success",      "Redirection",
                                         "Client Error", "Server Error", "Global Failure"};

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
    const int status_class = status / 100;
    if (status_class >= 1 && status_class <= 6)
        return class_phrases[status_class - 1];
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
