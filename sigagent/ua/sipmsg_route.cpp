// Where a message goes: its Request-URI, its Routes and its next hop.
#include "common/text.h"
#include "sigagent/app.h"
#include "sigagent/ua/search.h"
#include "sigagent/ua/sipmsg_steps.h"

namespace gw::sigagent {
namespace {

host_port place_of(const osip_uri_t& uri)
{
    return {host_of(&uri),
            uri.port ? static_cast<uint16_t>(leading_int(uri.port)) : sip_default_port};
}

const osip_uri_t* first_route(const osip_message_t& message)
{
    const auto* route = osip_item<osip_route_t>(message.routes);
    return route ? route->url : nullptr;
}

// A strict router wants its own name as the Request-URI, and the target as the last Route.
int rewrite_strict_route(osip_message_t& request)
{
    auto target = osip_make<osip_route_t>();
    target->url = osip_copy(request.req_uri).release();
    if (!target->url)
        return FAIL_WITH("set route error!");
    uri_ptr router = osip_copy(first_route(request));
    if (!router)
        return FAIL_WITH("clone uri error!");
    osip_list_add(&request.routes, target.release(), -1);
    osip_route_free(osip_item<osip_route_t>(request.routes));
    osip_list_remove(&request.routes, 0);
    osip_uri_free(request.req_uri);
    request.req_uri = router.release();
    osip_message_force_update(&request);
    return 0;
}

int set_route_of_user(osip_message_t& message, const phone& ua, const std::string& user)
{
    const group* g = phone_search_group_by_number(ua, user);
    const alias* account =
        g ? klist_search_ex(g->aliases, user, alias_search_by_dial_digits) : nullptr;
    if (!account || account->outbound_proxy.empty())
        return -1;
    LOG("ls_user_name:%s", user.c_str());
    return set_route_by_alias(message, account);
}

} // namespace

int request_fill_request_uri_from_dialog(const alias* account, osip_message_t& request,
                                         const osip_dialog_t& dialog)
{
    const osip_contact_t* remote = dialog.remote_contact_uri;
    if (!remote || !remote->url)
        remote = dialog.remote_uri;
    uri_ptr target;
    if (account && settings_of(*account).gi_ignore_contact) {
        const std::string text = sip_uri(escape_user(user_of(remote)), account->proxy);
        LOG("Request-url:%s", text.c_str());
        target = osip_read<osip_uri_t>(text);
    } else if (remote) {
        target = osip_copy(remote->url);
    }
    if (!target)
        return FAIL_WITH("clone uri error!");
    osip_uri_free(request.req_uri);
    request.req_uri = target.release();
    return 0;
}

int request_fill_route_from_dialog(osip_message_t& request, const osip_dialog_t& dialog)
{
    // The caller is at the far end of the Record-Route headers (RFC 3261, 12.1.2).
    const int position = dialog.type == CALLER ? 0 : -1;
    for (const auto* recorded : osip_items<osip_record_route_t>(dialog.route_set)) {
        address_ptr route = osip_copy(recorded);
        if (!route)
            return FAIL_WITH("clone route error!");
        osip_list_add(&request.routes, route.release(), position);
    }
    return 0;
}

int set_route_by_alias(osip_message_t& message, const alias* account)
{
    if (!account)
        return FAIL_WITH("apst_alias is NULL");
    if (account->outbound_proxy.empty())
        return FAIL_WITH("apst_alias->s_outbound_proxy is NULL");
    auto route = osip_read<osip_route_t>(format("<sip:%s;lr>", account->outbound_proxy.c_str()));
    if (!route)
        return FAIL_WITH("sip route init error!");
    osip_list_add(&message.routes, route.release(), 0);
    return 0;
}

int set_route(osip_message_t& message, const phone& ua, const osip_message_t* request)
{
    if (set_route_of_user(message, ua, user_of(message.from)) == 0)
        return 0;
    return request ? set_route2(message, ua, *request) : -1;
}

int set_route2(osip_message_t& message, const phone& ua, const osip_message_t& request)
{
    return set_route_of_user(message, ua, user_of(request.req_uri));
}

int is_ipaddr(std::string_view text)
{
    const auto separator = [](char c) { return c == '.' || c == '*'; };
    return std::count_if(text.begin(), text.end(), separator) == 3 ? 0 : -1;
}

bool has_strict_route(const osip_message_t& message)
{
    const osip_uri_t* route = first_route(message);
    return route && !parameter(route->url_params, "lr");
}

int sipmsg_get_destination(const settings& config, osip_message_t& message, host_port& to)
{
    LOG("sipmsg get destination...");
    // A response goes back by its Via, whatever Route our builder gave it (RFC 3261, 18.2.2).
    if (MSG_IS_RESPONSE(&message)) {
        LOG("message is response!");
        return 0;
    }
    if (const osip_uri_t* route = first_route(message); route && !has_strict_route(message)) {
        to = place_of(*route);
        return 0;
    }
    if (has_strict_route(message) && rewrite_strict_route(message) != 0)
        return -1;
    if (!message.req_uri)
        return -1;
    to = place_of(*message.req_uri);
    if (std::string user = user_of(message.req_uri);
        config.gi_p2p != p2p_mode::off && is_ipaddr(user) == 0) {
        std::replace(user.begin(), user.end(), '*', '.');
        to.host = user;
    }
    return 0;
}

int sipmsg_dialog_update_tag_as_uac(osip_dialog_t& dialog, const osip_message_t& response)
{
    const std::string tag = tag_of(response.to);
    if (tag.empty()) {
        LOG("no to tag in response!");
        return 0;
    }
    osip_replace(dialog.remote_tag, tag);
    if (dialog.remote_uri)
        set_tag(*dialog.remote_uri, tag);
    return 0;
}

} // namespace gw::sigagent
