#include "sigagent/sipstack/dialog.h"

#include "sigagent/sipstack/fields.h"
#include "sigagent/sipstack/parse.h"

#include <utility>

namespace gw::sigagent {
namespace {

// The library takes messages that it does not change as if it did.
osip_message_t* for_library(const osip_message_t& message)
{
    return const_cast<osip_message_t*>(&message);
}

// The library would store a caller's routes reversed.
void take_route_set(osip_dialog_t& dialog, const osip_message_t& message)
{
    osip_clear<osip_record_route_t>(dialog.route_set);
    for (const auto* route : osip_items<osip_record_route_t>(message.record_routes)) {
        if (address_ptr copy = osip_copy(route); copy && copy->url)
            osip_list_add(&dialog.route_set, copy.release(), -1);
    }
}

// A Contact of "*" names nobody.
void take_remote_target(osip_dialog_t& dialog, const osip_message_t& message)
{
    address_ptr target{std::exchange(dialog.remote_contact_uri, nullptr)};
    if (const auto* contact = osip_item<osip_contact_t>(message.contacts); contact && contact->url)
        target = osip_copy(contact);
    if (target && target->url)
        dialog.remote_contact_uri = target.release();
}

} // namespace

dialog_ptr sip_dialog_as_uac(const osip_message_t& response)
{
    osip_dialog_t* dialog = nullptr;
    if (!has_mandatory_headers(response) || tag_of(response.from).empty() ||
        osip_dialog_init_as_uac(&dialog, for_library(response)) != OSIP_SUCCESS)
        return nullptr;
    take_route_set(*dialog, response);
    take_remote_target(*dialog, response);
    return dialog_ptr{dialog};
}

dialog_ptr sip_dialog_as_uas(const osip_message_t& invite, const osip_message_t& response)
{
    osip_dialog_t* dialog = nullptr;
    if (!has_mandatory_headers(response) || tag_of(response.to).empty() ||
        osip_dialog_init_as_uas(&dialog, for_library(invite), for_library(response)) !=
            OSIP_SUCCESS)
        return nullptr;
    dialog->local_cseq = no_cseq;
    take_route_set(*dialog, invite);
    take_remote_target(*dialog, invite);
    return dialog_ptr{dialog};
}

// RFC 3261, 12.2: once a dialog stands, only its target can change.

void sip_dialog_update_as_uac(osip_dialog_t& dialog, const osip_message_t& response)
{
    take_remote_target(dialog, response);
    if (dialog.state != DIALOG_EARLY || dialog.type != CALLER)
        return;
    take_route_set(dialog, response);
    if (MSG_IS_STATUS_2XX(&response))
        dialog.state = DIALOG_CONFIRMED;
}

void sip_dialog_update_as_uas(osip_dialog_t& dialog, const osip_message_t& invite)
{
    take_remote_target(dialog, invite);
    if (dialog.type == CALLEE && tag_of(invite.to).empty())
        take_route_set(dialog, invite);
}

bool sip_dialog_matches_as_uac(const osip_dialog_t* dialog, const osip_message_t& response)
{
    return dialog && has_mandatory_headers(response) &&
           osip_dialog_match_as_uac(const_cast<osip_dialog_t*>(dialog), for_library(response)) ==
               OSIP_SUCCESS;
}

bool sip_dialog_matches_as_uas(const osip_dialog_t* dialog, const osip_message_t& request)
{
    return dialog && has_mandatory_headers(request) &&
           osip_dialog_match_as_uas(const_cast<osip_dialog_t*>(dialog), for_library(request)) ==
               OSIP_SUCCESS;
}

} // namespace gw::sigagent
