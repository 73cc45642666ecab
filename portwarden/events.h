// The events that portwarden's objects send each other: a name, and the type of its argument.
#pragma once

#include <string_view>
#include <variant>

namespace gw::portwarden {

// Whether a member takes the talk floor or gives it up.
enum class floor_word { inactive, active };

using event_argument = std::variant<std::monostate, floor_word, char, std::string_view>;

// An event on its way. A text argument lives only as long as the emission.
struct ata_event {
    std::string_view name;
    event_argument argument;
};

// `event::ptt_out(floor_word::active)` makes an event; one without an argument needs no call.
template <typename... Argument>
struct event_kind {
    std::string_view name;

    ata_event operator()(Argument... argument) const { return {name, {argument...}}; }
    operator ata_event() const { return (*this)(); }
};

// The three events under which the keys of one source travel.
struct key_events {
    event_kind<char> digit;
    event_kind<char> star;
    event_kind<char> pound;

    ata_event operator()(char key) const
    {
        return (key == '*' ? star : key == '#' ? pound : digit)(key);
    }
};

namespace event {

inline constexpr event_kind<> timed_out{"OnTimedOut"};
inline constexpr event_kind<> active_timed_out{"ActiveTimedOut"};

// To a status LED.
inline constexpr event_kind<> hook_up{"HookUp"};
inline constexpr event_kind<> hook_down{"HookDown"};

// The floor: a member's own input, and what it then tells the rest of its group. A radio port
// has its input in a flag, so its event needs no argument.
inline constexpr event_kind<floor_word> ptt_in{"PTTIn"};
inline constexpr event_kind<> radio_ptt_in{"PTTIn"};
inline constexpr event_kind<floor_word> ptt_out{"PTTOut"};

// A radio user's keys, to the rest of the group, and the GSM party's, to the GSM channel.
inline constexpr key_events radio_key{
    {"PTTDTMFKeyPress"}, {"PTTStarKeyPress"}, {"PTTPoundKeyPress"}};
inline constexpr key_events gsm_key{{"DTMFKeyPress"}, {"StarKeyPress"}, {"PoundKeyPress"}};

// To a radio port.
inline constexpr event_kind<> gsm_dialed{"GSMDialed"};
inline constexpr event_kind<> gsm_drop{"GSMDrop"};
inline constexpr event_kind<> indication{"Indication"};

// To the GSM channel.
inline constexpr event_kind<> gsm_incoming{"GSMIncoming"};
inline constexpr event_kind<> gsm_drop_call{"GSMDropCall"};
inline constexpr event_kind<> gsm_in_calling{"GSMInCalling"};
inline constexpr event_kind<> gsm_in_used{"GSMInUsed"};
inline constexpr event_kind<> auth_fail{"AuthFail"};

// To the modem.
inline constexpr event_kind<> gsm_power_high{"GSMPWH"};
inline constexpr event_kind<> gsm_power_low{"GSMPWL"};
inline constexpr event_kind<> gsm_heart_beat{"GSMHeartBeat"};
inline constexpr event_kind<> gsm_reboot{"GSMReboot"};
inline constexpr event_kind<> gsm_disconnect{"GSMDiscnt"};
inline constexpr event_kind<std::string_view> gsm_model{"ATCGMM"};
inline constexpr event_kind<> gsm_in_call{"GSMInCall"};
inline constexpr event_kind<std::string_view> gsm_dial{"GSMDial"};
inline constexpr event_kind<> gsm_out_call{"GSMOutCall"};
inline constexpr event_kind<> gsm_status_check{"GSMStatusCheck"};
inline constexpr event_kind<> gsm_idle{"GSMIdle"};
inline constexpr event_kind<> gsm_answer{"GSMAnswer"};

// From a SIP line to its client, with the rest of the line's text.
inline constexpr event_kind<std::string_view> line_dial_tone{"QOVINFO_DL_TONE"};
inline constexpr event_kind<std::string_view> line_ring_back{"QOVINFO_WT_TONE"};
inline constexpr event_kind<std::string_view> line_busy{"QOVINFO_BZ_TONE"};
inline constexpr event_kind<std::string_view> line_ring{"QOVINFO_RG"};
inline constexpr event_kind<std::string_view> line_stop_tone{"QOVINFO_SS"};
inline constexpr event_kind<std::string_view> line_forward{"GateWayFW"};
inline constexpr event_kind<std::string_view> line_idle{"QOVINFO_IDLE"};
inline constexpr event_kind<std::string_view> line_unregistered{"QOVINFO_RSIP"};
inline constexpr event_kind<std::string_view> line_connected{"QOVINFO_CNT"};
inline constexpr event_kind<std::string_view> line_dial{"QOVINFO_DIAL"};

// To a SIP line client, from its auto dialler and from itself.
inline constexpr event_kind<std::string_view> dial_out{"DialOut"};
inline constexpr event_kind<> ignore_keepalive{"IgnoreKeepAlive"};

} // namespace event
} // namespace gw::portwarden
