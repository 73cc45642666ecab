// How the programs talk to boardsim.
//
// A device node is a SOCK_SEQPACKET socket, and each connection is one open file. A plain message
// is what read or write moves. A message that carries two descriptors is a call: a sim_call, then
// the argument bytes. The board answers on the first with a sim_result, then the argument bytes as
// the driver left them. Calls thus keep their order among the writes and never mix with the reads.
// The second descriptor is the open file itself, so that a driver can discard what is still unread.
#pragma once

#include <cstdint>
#include <string_view>

namespace gw::platform {

// The node that takes the calls which concern the whole machine.
inline constexpr std::string_view sim_machine_node = "/dev/board";

enum class sim_call_kind : uint32_t {
    open,     // the first message of a connection; code: the flags of open(2)
    request,  // code: the driver request
    reboot,   // to the machine node
    clock,    // to the machine node; argument: 64-bit seconds since the epoch
    priority, // to the machine node; code: the priority
};

struct sim_call {
    sim_call_kind kind;
    uint32_t code;
};

struct sim_result {
    int32_t error; // 0, or the errno that the call fails with
};

} // namespace gw::platform
