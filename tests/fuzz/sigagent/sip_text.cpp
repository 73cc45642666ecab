// The adapter around libosip2 by itself: parsing, copying and printing SIP and SDP. Finding the
// library's faults takes many more runs than a whole agent could make.
#include "sigagent/sipstack/fields.h"
#include "sigagent/sipstack/parse.h"
#include "sigagent/sipstack/sdp_fields.h"
#include "sigagent/sipstack/serialise.h"
#include "sigagent/sipstack/transaction.h"
#include "tests/fuzz/engine/script.h"
#include "tests/fuzz/sigagent/guard_pages.h"

namespace gw::fuzz {
namespace {

using namespace sigagent;

void take_sdp(std::string_view text)
{
    osip_print(sdp_parse(text).get());
}

void take_datagram(std::string_view datagram)
{
    const event_ptr event = osip_parse(datagram);
    if (!event)
        return;
    sip_loggable(datagram);
    osip_message_to_str(*event->sip);
    osip_copy(event->sip);
    if (const auto body = first_body(*event->sip))
        take_sdp(*body);
}

// As in Refer-To, and in what the user dials.
void take_address(std::string_view text)
{
    const address_ptr address = osip_read<osip_to_t>(std::string{text});
    osip_print(osip_copy(address.get()).get());
}

} // namespace

void play(const script& steps)
{
    static sip_stack stack{nullptr};
    require(stack.osip || sip_stack_init(stack) == 0, "the library starts");
    const verb_table verbs{{"sip", take_datagram}, {"sdp", take_sdp}, {"address", take_address}};
    perform(steps, {verbs});
    const guard_pages guard;
    perform(steps, {verbs});
}

// The library reads SDP where it lies. The linker puts this in between, so that it lies in a block.
extern "C" int __real_sdp_message_parse(sdp_message_t* sdp, const char* text);
extern "C" int __wrap_sdp_message_parse(sdp_message_t* sdp, const char* text)
{
    return __real_sdp_message_parse(sdp, osip_ptr<char>{osip_text(text)}.get());
}

} // namespace gw::fuzz
