#include "portwarden/gsm/serial.h"

#include "platform/board.h"
#include "portwarden/gsm/gsm_module.h"
#include "portwarden/log.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cstdio>

namespace gw::portwarden {
namespace {

constexpr char serial_node[] = "/dev/ttyS0";
constexpr auto silence_limit = 15s;
constexpr size_t max_chunk_size = 512;
constexpr size_t max_partial_length = 256;
constexpr size_t max_line_length = 255;
constexpr size_t max_command_length = 1023;

struct line_speed {
    int bits_per_second;
    speed_t code;
};

line_speed configured_speed()
{
    const config_value setting = getsyscfg("SBPS");
    if (setting == "1152")
        return {115200, B115200};
    if (setting == "9600")
        return {9600, B9600};
    return {38400, B38400};
}

void set_raw(int fd, speed_t speed)
{
    termios settings{};
    settings.c_cflag = CS8 | CREAD | CLOCAL;
    settings.c_cc[VMIN] = 1; // so that a read gives 0 only at end of file
    ::cfsetspeed(&settings, speed);
    ::tcflush(fd, TCIFLUSH);
    ::tcsetattr(fd, TCSANOW, &settings);
}

void parse_lines(gsm_serial& serial, std::string_view text)
{
    while (!text.empty()) {
        const std::string_view line = text.substr(0, std::min(text.find('\n'), max_line_length));
        text.remove_prefix(line.size());
        if (text.starts_with('\n'))
            text.remove_prefix(1);
        parse_tty_info(serial, line);
    }
}

// A read may end anywhere. Only the unfinished line waits, so that its limit costs no whole ones.
void take_chunk(gsm_serial& serial, std::string_view chunk)
{
    if (const size_t last_end = chunk.rfind('\n'); last_end != std::string_view::npos) {
        parse_lines(serial, std::exchange(serial.partial, {}).append(chunk, 0, last_end + 1));
        chunk.remove_prefix(last_end + 1);
    }
    serial.partial += chunk.substr(0, max_partial_length - serial.partial.size());
}

void serial_callback(gsm_serial& serial, int events, int fd)
{
    char chunk[max_chunk_size];
    const ssize_t size = ::read(fd, chunk, sizeof chunk);
    const bool hung_up = (events & sock_error) != 0;
    const bool not_ready = size < 0 && (errno == EAGAIN || errno == EINTR);
    if (hung_up || not_ready)
        LOG_SYS_ERROR();

    if (size > 0)
        take_chunk(serial, {chunk, static_cast<size_t>(size)});
    else if (hung_up || !not_ready)
        serial.line.stop_watching();
}

void serial_silent(gsm_serial& serial)
{
    emit_event_to_gsm(*serial.owner.modem, event::gsm_disconnect);
}

} // namespace

std::unique_ptr<gsm_serial> serial_init(gsm_module& module)
{
    unique_fd line = platform::open_device(serial_node, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (!line) {
        std::perror("open /dev/ttyS0");
        return nullptr;
    }
    const line_speed speed = configured_speed();
    platform::device_request(line.get(), TIOCSERCONFIG);
    set_raw(line.get(), speed.code);

    auto serial = std::make_unique<gsm_serial>(module);
    serial->speed = speed.bits_per_second;
    serial->silence_timer = create_timer(silence_limit, {*serial, serial_silent});
    serial->line.watch(std::move(line), {*serial, serial_callback});
    return serial;
}

void serial_write(const gsm_serial& serial, std::string_view text, at_terminator terminator)
{
    std::string command{text.substr(0, max_command_length)};
    if (terminator == at_terminator::line_end)
        command += "\r\n";
    else
        command += static_cast<char>(terminator);
    [[maybe_unused]] const ssize_t written =
        ::write(serial.line.get(), command.data(), command.size());
}

} // namespace gw::portwarden
