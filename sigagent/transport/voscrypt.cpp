// The vos scrambler: finding the number that a datagram is for, and so its key.
#include "sigagent/runtime/log.h"
#include "sigagent/sipstack/fields.h"
#include "sigagent/sipstack/parse.h"
#include "sigagent/sipstack/serialise.h"
#include "sigagent/transport/scrambler.h"
#include "sigagent/ua/search.h"

namespace gw::sigagent {
namespace {

constexpr size_t longest_id = 127;

// Our own number: the From of a request that we send, and the To of a response.
std::string get_vos_id_by_msg(byte_view datagram)
{
    const message_ptr message = osip_make<osip_message_t>();
    if (osip_message_parse(*message, text_of(datagram)) < 0)
        return {};
    return user_of(MSG_IS_REQUEST(message) ? message->from : message->to).substr(0, longest_id);
}

const std::string* get_vos_passwd_by_id(const phone& ua, std::string_view id)
{
    const group* g = phone_search_group_by_number(ua, id);
    if (!g) {
        LOG("no group matched!");
        return nullptr;
    }
    const alias* account = klist_search_ex(g->aliases, id, alias_search_by_dial_digits);
    const contact* number = account ? klist_search(account->contacts, id) : nullptr;
    if (!number) {
        LOG("no alias matched!");
        return nullptr;
    }
    return &number->password;
}

} // namespace

int vos_encrypt(const phone& ua, byte_vector& datagram)
{
    const std::string id = get_vos_id_by_msg(datagram);
    const std::string* password = id.empty() ? nullptr : get_vos_passwd_by_id(ua, id);
    auto scrambled = password ? scramble::vos_crypt_encrypt(id, *password, datagram) : std::nullopt;
    if (!scrambled)
        return -1;
    datagram = std::move(*scrambled);
    return static_cast<int>(datagram.size());
}

int vos_decrypt(const phone& ua, byte_span datagram)
{
    const auto parsed = scramble::vos_parse(datagram);
    if (!parsed)
        return -1;
    LOG("protocol id=%#x reserve=%d algorithm=%d length=%d id type=%d id length=%zu id=%s",
        parsed->protocol_id, parsed->reserve, parsed->algorithm, parsed->length, parsed->id_type,
        parsed->id.size(), sip_loggable(parsed->id).c_str());
    const std::string* password = get_vos_passwd_by_id(ua, parsed->id);
    if (!password)
        return FAIL_WITH("can not get password!");
    const byte_vector clear = scramble::vos_crypt_decrypt(*parsed, *password);
    std::copy(clear.begin(), clear.end(), datagram.begin());
    return static_cast<int>(clear.size());
}

} // namespace gw::sigagent
