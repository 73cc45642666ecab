// The GSM module and the network behind it: AT commands (3GPP TS 27.007 and 27.005), calls, SMS.
#pragma once

#include "boardsim/events.h"
#include "boardsim/options.h"
#include "platform/clock.h"

namespace gw::boardsim {

inline constexpr char serial_node[] = "/dev/ttyS0";

// Starts out running and registered.
class gsm_module {
public:
    gsm_module(module_flavour flavour, event_queue& events) : flavour_{flavour}, events_{events} {}

    // The serial line.
    void receive(std::string_view bytes);
    std::string take_output() { return std::exchange(output_, {}); }

    // Losing the supply stops the module. It starts again when the key is pressed and released.
    void set_supply(bool on);
    void set_power_key(bool pressed);

    // The other party.
    complaint ring(std::string_view number);
    complaint answer();
    complaint hang_up();
    complaint deliver_sms(std::string_view sender, std::string_view text);
    complaint deliver_pdu(std::string_view hex);

    // A muted module goes on working, but nothing that it says reaches the line.
    void set_muted(bool muted) { muted_ = muted; }

    void tick();

private:
    enum class call_state { none, incoming, outgoing, connected };

    // What is lost with the supply.
    struct session {
        std::string input;
        bool echo = true;
        bool shows_caller = false;
        int restriction = 0;
        call_state call = call_state::none;
        std::string caller;
        monotonic_time next_ring;
        std::optional<size_t> awaited_pdu; // its announced length, while the prompt stands
        std::string held_back;             // unsolicited results that wait for the prompt to end
    };

    // The final result code; empty when the prompt takes its place, none for an unknown command.
    using result = std::optional<std::string_view>;

    void end_command();
    void end_pdu(bool send);
    result execute(const std::string& command);
    result execute_call_command(std::string_view command);
    result execute_query(std::string_view command);
    result execute_setting(std::string_view name, std::string_view value);
    result execute_makers_command(std::string_view command);
    result inform(const std::string& line);

    void say(std::string_view text);
    void announce(std::string_view line);

    const module_flavour flavour_;
    event_queue& events_;
    bool supplied_ = true;
    bool key_pressed_ = false;
    bool muted_ = false;
    std::optional<session> on_ = session{};
    std::string imei_ = "001010000000008";
    uint8_t message_reference_ = 0;
    std::string output_;
};

} // namespace gw::boardsim
