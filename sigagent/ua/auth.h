// Digest credentials (RFC 2617) for the requests that a server or peer challenged.
#pragma once

#include "sigagent/ua/account.h"

namespace gw::sigagent {

inline bool is_challenge(int status)
{
    return status == SIP_UNAUTHORIZED || status == SIP_PROXY_AUTHENTICATION_REQUIRED;
}

// The routines of RFC 2617, section 5. Hashes are 32 lower-case hexadecimal digits.
std::string CvtHex(byte_view digest);
std::string DigestCalcHA1(std::string_view algorithm, std::string_view user, std::string_view realm,
                          std::string_view password, std::string_view nonce,
                          std::string_view cnonce);
std::string DigestCalcResponse(std::string_view ha1, std::string_view nonce,
                               std::string_view nonce_count, std::string_view cnonce,
                               std::string_view qop, std::string_view method, std::string_view uri,
                               std::string_view entity_hash);

// What the credentials name as their URI.
enum class digest_uri { server, to };

// Null without a challenge.
credentials_ptr create_auth(const osip_www_authenticate_t* challenge, const osip_message_t& request,
                            const alias& account, digest_uri form, const contact& number);

// These keep a copy in the call when one is given, else in the number.
int add_www_auth(osip_message_t& request, alias& account, call* c, contact& number,
                 const osip_www_authenticate_t* challenge);
int add_proxy_auth(osip_message_t& request, alias& account, call* c, contact& number,
                   const osip_proxy_authenticate_t* challenge);

// These keep nothing.
int add_www_auth2(osip_message_t& request, const alias& account, digest_uri form,
                  const contact& number, const osip_www_authenticate_t* challenge);
int add_proxy_auth2(osip_message_t& request, const alias& account, digest_uri form,
                    const contact& number, const osip_proxy_authenticate_t* challenge);

// Puts a copy at the head of a request's list of credentials; nothing for null.
void copy_credentials(osip_list_t& list, const credentials_ptr& kept);

// Repeats the call's kept credentials in a later request of the call.
void copy_authorization(const call& c, osip_message_t& request);

} // namespace gw::sigagent
