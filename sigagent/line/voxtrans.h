// A line's link to its media gateway: building it, noticing that it broke, and a call's way onto
// it.
#pragma once

#include "sigagent/line/line.h"
#include "sigagent/runtime/ktimer.h"

namespace gw::sigagent {

// Tries every second until the gateway answers, and again whenever it goes away.
int line_connect_vox(line& l, ktimer& timers);

// These fail without a request when the line is not linked or the call has no media session.
const media_gateway_info* voxcli_call_getinfo(const line& l);
int voxcli_call_create_session(call& c, int tag);
int voxcli_call_close_session(call& c);
int voxcli_call_open_channel(call& c, const channel_info& info);
int voxcli_call_close_channel(call& c);
const channel_info* voxcli_call_get_channel_info(const call& c);
int voxcli_call_set_channel_info(call& c, const channel_info& info);
int voxcli_call_set_channel_enable(call& c, channel_mode mode);
int voxcli_call_send_event(call& c, uint8_t type, byte_view data);
int voxcli_call_set_session_attr(call& c, std::string_view name, std::string_view value);

} // namespace gw::sigagent
