// The scramblings of whole SIP datagrams that some softswitches expect.
#pragma once

#include "common/scramble.h"

#include <memory>

namespace gw::sigagent {

struct app;
struct phone;
struct settings;

// The peers' keys and tables, for the scramblers that are on.
struct sip_scrambler {
    std::optional<scramble::fast_key> fast;
    std::unique_ptr<scramble::avs_table> avs;
    std::optional<scramble::n2c_maps> n2c;
    std::optional<scramble::ecm_pad> ecm;
};

// -1, with the name of the setting in the log, when a scrambler that is on lacks its value.
int scrambler_init(sip_scrambler& scrambler, const settings& config);

// Applies the first scrambler that is on. One that fails leaves the datagram as it was.
void scramble_datagram(app& agent, byte_vector& datagram);

// Leaves the clear datagram within the given one; none when it is to be dropped. A datagram that is
// not recognised stays as it is.
std::optional<byte_span> descramble_datagram(app& agent, byte_span datagram);

// The vos scrambler, whose key is the password of the number that the datagram names. Each gives
// the new length, or -1 with the datagram unchanged.
int vos_encrypt(const phone& ua, byte_vector& datagram);
int vos_decrypt(const phone& ua, byte_span datagram);

} // namespace gw::sigagent
