// The module's power, its serial line and the other party. gsm_commands.cpp has the AT commands.
#include "boardsim/gsm_module.h"

#include "boardsim/sms.h"
#include "common/text.h"

namespace gw::boardsim {
namespace {

constexpr auto ring_period = 3s;
constexpr size_t max_input = 2048;
constexpr char send_key = 0x1a;
constexpr char cancel_key = 0x1b;
constexpr char is_off[] = "the module is off";

constexpr std::string_view routine_polls[] = {"AT+CSQ", "AT+CREG?", "AT+CPAS"};

std::string framed(std::string_view line)
{
    return "\r\n" + std::string{line} + "\r\n";
}

std::string upper_case(std::string_view text)
{
    std::string upper{text};
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

} // namespace

void gsm_module::receive(std::string_view bytes)
{
    if (!on_)
        return;
    for (const char c : bytes) {
        if (on_->awaited_pdu && (c == send_key || c == cancel_key))
            end_pdu(c == send_key);
        else if (!on_->awaited_pdu && c == '\r')
            end_command();
        else if (c != '\r' && c != '\n' && on_->input.size() < max_input)
            on_->input += c;
    }
}

void gsm_module::end_command()
{
    const std::string line = std::exchange(on_->input, {});
    if (line.empty())
        return;
    const std::string command = upper_case(line);
    events_.report("gsm at " + line, std::ranges::count(routine_polls, command) > 0);
    if (on_->echo)
        say(line + '\r');

    const result code = execute(command);
    if (!code)
        events_.refuse(serial_node, "unknown command " + line);
    say(code == "" ? "\r\n> " : framed(code.value_or("ERROR")));
}

void gsm_module::end_pdu(bool send)
{
    const std::string hex = std::exchange(on_->input, {});
    const std::string pdu = from_hex(hex).value_or("");
    const std::optional<size_t> announced = std::exchange(on_->awaited_pdu, std::nullopt);
    if (on_->echo)
        say(hex);

    if (!send) {
        say(framed("OK"));
    } else if (decode_submit(bytes_of(pdu)) && tpdu_length(bytes_of(pdu)) == announced) {
        events_.report("gsm sent " + hex);
        say(framed(format("+CMGS: %d", ++message_reference_)) + framed("OK"));
    } else {
        events_.refuse(serial_node, "malformed PDU " + hex);
        say(framed("ERROR"));
    }
    say(std::exchange(on_->held_back, {}));
}

gsm_module::result gsm_module::inform(const std::string& line)
{
    say(framed(line));
    return "OK";
}

void gsm_module::say(std::string_view text)
{
    if (!muted_)
        output_ += text;
}

void gsm_module::announce(std::string_view line)
{
    if (on_->awaited_pdu)
        on_->held_back += framed(line);
    else
        say(framed(line));
}

void gsm_module::set_supply(bool on)
{
    supplied_ = on;
    if (!on)
        on_.reset();
}

void gsm_module::set_power_key(bool pressed)
{
    const bool released = std::exchange(key_pressed_, pressed) && !pressed;
    if (!released || !supplied_ || on_)
        return;
    on_ = session{};
    announce(flavour_ == module_flavour::simcom ? "RDY" : "+EIND: 128");
    announce(flavour_ == module_flavour::simcom ? "+CSMINS: 1,1" : "+ESIMS: 1");
}

complaint gsm_module::ring(std::string_view number)
{
    if (!on_)
        return is_off;
    if (!is_phone_number(number))
        return "not a phone number";
    if (on_->call != call_state::none)
        return "the module is busy";
    on_->call = call_state::incoming;
    on_->caller = number;
    on_->next_ring = platform::now();
    tick();
    return {};
}

void gsm_module::tick()
{
    if (!on_ || on_->call != call_state::incoming || platform::now() < on_->next_ring)
        return;
    on_->next_ring = platform::now() + ring_period;
    announce("RING");
    if (on_->shows_caller) {
        const int type = on_->caller.starts_with('+') ? international_number : unknown_number;
        announce(format("+CLIP: \"%s\",%d", on_->caller.c_str(), type));
    }
}

complaint gsm_module::answer()
{
    if (!on_ || on_->call != call_state::outgoing)
        return "the module is not dialling";
    on_->call = call_state::connected;
    return {};
}

complaint gsm_module::hang_up()
{
    if (!on_ || on_->call == call_state::none)
        return "there is no call";
    announce(on_->call == call_state::outgoing ? "BUSY" : "NO CARRIER");
    on_->call = call_state::none;
    return {};
}

complaint gsm_module::deliver_sms(std::string_view sender, std::string_view text)
{
    const auto now = std::chrono::floor<std::chrono::seconds>(platform::wall_now());
    const std::optional<byte_vector> pdu = encode_deliver(sender, text, now);
    if (!pdu)
        return "a message needs a phone number and a text that fits";
    return deliver_pdu(to_hex(text_of(*pdu)));
}

// The PDU is not checked: what the gateway does with a broken one is worth seeing.
complaint gsm_module::deliver_pdu(std::string_view hex)
{
    if (!on_)
        return is_off;
    const std::string digits = upper_case(hex);
    if (digits.find_first_not_of("0123456789ABCDEF") != std::string::npos)
        return "not hexadecimal";
    const std::string pdu = from_hex(digits).value_or("");
    announce(format("+CMT: ,%zu\r\n%s", tpdu_length(bytes_of(pdu)), digits.c_str()));
    return {};
}

} // namespace gw::boardsim
