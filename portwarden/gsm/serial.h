// The serial line to the GSM module, and the parser of what the module says on it.
#pragma once

#include "portwarden/gsm/at_queue.h"
#include "portwarden/gsm/sms_pdu.h"
#include "portwarden/watched_fd.h"

namespace gw::portwarden {

struct gsm_module;

struct gsm_serial {
    explicit gsm_serial(gsm_module& owner) : owner{owner} {}

    gsm_module& owner;
    timer_ptr silence_timer; // from the first line on
    watched_fd line;
    int speed = 0;       // in bit/s
    std::string partial; // received, but not yet ended by a line end
    bool sms_follows = false;
    decoded_sms sms;
};

// None when the line cannot be opened.
std::unique_ptr<gsm_serial> serial_init(gsm_module& module);

// A failure goes unnoticed here: the module's silence brings the recovery.
void serial_write(const gsm_serial& serial, std::string_view text, at_terminator terminator);

// Acts on one line from the module, which may still end in its carriage return.
void parse_tty_info(gsm_serial& serial, std::string_view line);

} // namespace gw::portwarden
