#include "sigagent/ua/auth.h"

#include "common/md5.h"
#include "common/text.h"
#include "sigagent/app.h"
#include "sigagent/runtime/log.h"
#include "sigagent/ua/sipmsg_steps.h"

namespace gw::sigagent {
namespace {

// Credentials are computed once for each challenge.
constexpr char first_nonce_count[] = "00000001";

std::string joined(std::initializer_list<std::string_view> fields)
{
    std::string text;
    for (const std::string_view field : fields)
        text.append(field).push_back(':');
    text.pop_back();
    return text;
}

std::string hash_of(std::string_view text)
{
    return CvtHex(md5({bytes_of(text)}));
}

std::string_view choose_qop(std::string_view options)
{
    if (istarts_with(options, "auth-int"))
        return "auth-int";
    return istarts_with(options, "auth") ? "auth" : "";
}

std::string digest_uri_of(const osip_message_t& request, const alias& account, digest_uri form)
{
    if (form == digest_uri::server)
        return sip_uri({}, account_server(account));
    const osip_uri_t* to = request.to ? request.to->url : nullptr;
    return sip_uri(escape_user(user_of(to)), host_of(to));
}

// What it returns belongs to the list.
const osip_authorization_t* add_auth(osip_list_t& list, credentials_ptr credentials)
{
    if (!credentials) {
        LOG("create auth error!");
        return nullptr;
    }
    osip_list_add(&list, credentials.get(), 0);
    return credentials.release();
}

int keep(credentials_ptr& kept, const osip_authorization_t* added)
{
    if (!added)
        return -1;
    kept = osip_copy(added);
    return 0;
}

digest_uri form_for(const call* c)
{
    return c ? digest_uri::to : digest_uri::server;
}

} // namespace

std::string CvtHex(byte_view digest)
{
    return to_hex(text_of(digest));
}

std::string DigestCalcHA1(std::string_view algorithm, std::string_view user, std::string_view realm,
                          std::string_view password, std::string_view nonce,
                          std::string_view cnonce)
{
    const auto secret = md5({bytes_of(joined({user, realm, password}))});
    if (iequals(algorithm, "md5-sess"))
        return hash_of(joined({text_of(secret), nonce, cnonce}));
    return CvtHex(secret);
}

std::string DigestCalcResponse(std::string_view ha1, std::string_view nonce,
                               std::string_view nonce_count, std::string_view cnonce,
                               std::string_view qop, std::string_view method, std::string_view uri,
                               std::string_view entity_hash)
{
    const std::string ha2 = hash_of(iequals(qop, "auth-int") ? joined({method, uri, entity_hash})
                                                             : joined({method, uri}));
    return hash_of(qop.empty() ? joined({ha1, nonce, ha2})
                               : joined({ha1, nonce, nonce_count, cnonce, qop, ha2}));
}

credentials_ptr create_auth(const osip_www_authenticate_t* challenge, const osip_message_t& request,
                            const alias& account, digest_uri form, const contact& number)
{
    if (!challenge)
        return nullptr;
    const std::string algorithm = unq(or_empty(challenge->algorithm));
    const std::string realm = unq(or_empty(challenge->realm));
    const std::string nonce = unq(or_empty(challenge->nonce));
    const std::string opaque = unq(or_empty(challenge->opaque));
    const std::string_view qop = choose_qop(unq(or_empty(challenge->qop_options)));
    const std::string cnonce = qop.empty() ? "" : format("%08x", osip_build_random_number());
    const std::string uri = digest_uri_of(request, account, form);
    const std::string response = DigestCalcResponse(
        DigestCalcHA1(algorithm, number.login, realm, number.password, nonce, cnonce), nonce,
        first_nonce_count, cnonce, qop, method_of(request), uri,
        hash_of(first_body(request).value_or("")));

    const auto in_quotes = [](const std::string& value) { return osip_text('"' + value + '"'); };
    auto credentials = osip_make<osip_authorization_t>();
    credentials->auth_type = osip_text("Digest");
    credentials->username = in_quotes(number.login);
    credentials->realm = in_quotes(realm);
    credentials->nonce = in_quotes(nonce);
    credentials->uri = in_quotes(uri);
    credentials->response = in_quotes(response);
    if (!algorithm.empty())
        credentials->algorithm = osip_text(algorithm);
    if (!qop.empty()) {
        credentials->message_qop = osip_text(qop);
        credentials->cnonce = in_quotes(cnonce);
        credentials->nonce_count = osip_text(first_nonce_count);
    }
    if (!opaque.empty())
        credentials->opaque = in_quotes(opaque);
    return credentials;
}

int add_www_auth(osip_message_t& request, alias& account, call* c, contact& number,
                 const osip_www_authenticate_t* challenge)
{
    auto credentials = create_auth(challenge, request, account, form_for(c), number);
    return keep(c ? c->authorization : number.authorization,
                add_auth(request.authorizations, std::move(credentials)));
}

int add_proxy_auth(osip_message_t& request, alias& account, call* c, contact& number,
                   const osip_proxy_authenticate_t* challenge)
{
    auto credentials = create_auth(challenge, request, account, form_for(c), number);
    return keep(c ? c->proxy_authorization : number.proxy_authorization,
                add_auth(request.proxy_authorizations, std::move(credentials)));
}

int add_www_auth2(osip_message_t& request, const alias& account, digest_uri form,
                  const contact& number, const osip_www_authenticate_t* challenge)
{
    auto credentials = create_auth(challenge, request, account, form, number);
    return add_auth(request.authorizations, std::move(credentials)) ? 0 : -1;
}

int add_proxy_auth2(osip_message_t& request, const alias& account, digest_uri form,
                    const contact& number, const osip_proxy_authenticate_t* challenge)
{
    auto credentials = create_auth(challenge, request, account, form, number);
    return add_auth(request.proxy_authorizations, std::move(credentials)) ? 0 : -1;
}

void copy_credentials(osip_list_t& list, const credentials_ptr& kept)
{
    if (kept)
        add_auth(list, osip_copy(kept.get()));
}

void copy_authorization(const call& c, osip_message_t& request)
{
    if (!settings_of(c).gi_auth_mode)
        return;
    if (c.proxy_authorization)
        copy_credentials(request.proxy_authorizations, c.proxy_authorization);
    else
        copy_credentials(request.authorizations, c.authorization);
}

} // namespace gw::sigagent
