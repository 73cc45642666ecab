// Short-term STUN credentials.
#include "common/stun.h"

#include "common/text.h"
#include "platform/syscfg.h"

namespace gw {
namespace {

std::string stunHexEncode(byte_view bytes)
{
    return to_hex(text_of(bytes));
}

std::string signature(std::string_view text, std::string_view key_setting)
{
    return stunHexEncode(stunHmacStub(bytes_of(text), getsyscfg(key_setting).value_or("")));
}

} // namespace

void stunCreateUserName(const StunAddr& source, StunText& username)
{
    const std::string head = format("%08x:%08x:%08x:", source.addr, stunRand(),
                                    static_cast<uint32_t>(stunGetSystemTimeSecs()));
    username.value = head + signature(head, "STUN_USERNAME_KEY");
}

void stunCreatePassword(const StunText& username, StunText& password)
{
    password.value = signature(username.value, "STUN_PASSWORD_KEY");
}

void stunGetUserNameAndPassword(const StunAddr& source, StunText& username, StunText& password)
{
    stunCreateUserName(source, username);
    stunCreatePassword(username, password);
}

} // namespace gw
