#include "framework/typeinfo.h"

#include "framework/address.h"

namespace gw {
inline namespace framework {

constinit const typeinfo_of<int32_t> __int_typeinfo{"int"};
constinit const typeinfo_of<sockaddr_storage> __sockaddr_typeinfo{"sockaddr", nullptr, nullptr,
                                                                  sockcpy};

} // namespace framework
} // namespace gw
