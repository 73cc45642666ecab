// The gateway server: one gateway for each SIP line, whose connections from sigagent are media
// sessions. It opens and aims RTP sessions, and moves no audio: see media_control.h.
#pragma once

#include "framework/timer.h"
#include "vox/device/media_device.h"
#include "vox/message_reader.h"
#include "vox/rtp/rtp_session.h"

#include <list>

namespace gw::vox {

struct media_control_unit;
struct media_gw;
struct media_session;

struct media_channel {
    media_session& session;
    rtp_session& rtp;
    channel_info info; // never has a format

    // No request attaches a device.
    media_device* device = nullptr;
    int device_channel = -1;
    bool in_conference = false;
    // Switched off, the channel sends none of its group's audio: the far end holds the call.
    bool enabled = true;

    media_control_unit* reading_unit = nullptr;
    rtp_callback on_rtp;
};

struct media_session {
    media_session(media_gw& owner, unique_fd connection);
    ~media_session();

    media_gw& gateway;
    unique_fd socket;
    message_reader requests;
    // They stay when their channels close, and may be taken up again by their id.
    std::vector<rtp_session_ptr> rtp_sessions;
    std::list<media_channel> channels;
    rtp_crypt_kind crypt_kind;
    uint16_t callReferenceValue = 0;
};

struct media_gw {
    ~media_gw();

    std::string address;
    unique_fd listener;
    std::vector<device_ptr> devices; // audio, input and data, as far as there are any
    std::list<media_session> sessions;
    // Set by the control unit that names this gateway.
    std::optional<media_gateway_info> info;
    unique_fd watchdog;
    timer_ptr watchdog_timer;
    bool enable_et263_crypt = false;
    uint16_t avs_crypt_port = 0;
};

// media_gw.cpp

// Null when the address cannot be listened on.
std::unique_ptr<media_gw> create_media_gw(const std::string& address,
                                          std::vector<device_ptr> devices);

// The kicks come from the loop, so they stop when the loop does.
void media_gw_start_watchdog(media_gw& gateway);

// "unix:PATH" or a path; "tcp:ADDRESS[:PORT]" or the same without "tcp:".
unique_fd vox_listen(std::string_view address);

media_session& create_media_session(media_gw& gateway, unique_fd connection);
void media_session_close(media_session& session);

// media_requests.cpp

// Answers one request. When the reply cannot be sent, the session is gone and the result is -1.
int media_session_process_packet(media_session& session, byte_view payload);

// media_channel.cpp

media_channel* media_session_find_channel(media_session& session, int32_t id);
rtp_session* media_session_find_rtp_session(media_session& session, int32_t id);

media_channel* media_channel_open(media_session& session, const channel_info& request);
int media_channel_setinfo(media_channel& channel, const channel_info& request);
void media_channel_free(media_channel& channel);

// Calls the function whenever RTP has arrived for the channel.
void media_channel_watch(media_channel& channel, rtp_callback function);

// Changes nothing when it fails.
int media_session_set_attr(media_session& session, std::string_view name, std::string_view value);

struct media_event {
    uint8_t type;
    int32_t channel_id;
    byte_view data;
};

int media_session_process_request(media_session& session, const media_event& event);

} // namespace gw::vox
