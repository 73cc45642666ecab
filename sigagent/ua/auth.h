// Digest credentials (RFC 2617) for the requests that a server or peer challenged.
#pragma once

#include "sigagent/ua/account.h"

namespace gw::sigagent {

// These keep a copy in the call when one is given, else in the number.
int add_www_auth(osip_message_t& request, alias& account, call* c, contact& number,
                 const osip_www_authenticate_t* challenge);
int add_proxy_auth(osip_message_t& request, alias& account, call* c, contact& number,
                   const osip_proxy_authenticate_t* challenge);

// Repeats the call's kept credentials in a later request of the call.
void copy_authorization(const call& c, osip_message_t& request);

} // namespace gw::sigagent
