/*
 * Stands in for the drivers, sockets and serial line around the program. The constructor prepares
 * the nodes, settings, pins and listening sockets, since start() creates the controller and then
 * accepts the connections it has made. An outside action changes a pin, a socket or the board and
 * then calls run(), which repeats step() until the program has nothing left to do and collects
 * what it sent. The take_ calls hand out those results and forget them.
 */
#include "tests/portwarden/support/rig.h"

#include "common/inet.h"
#include "framework/log.h"
#include "platform/kvdsp.h"
#include "platform/root.h"

#include <cstring>

namespace gw::test {
namespace {

constexpr int unit_count = 12;
constexpr int line_count = 3;
constexpr char log_path[] = "/tmp/portwarden.log";
constexpr auto debounce_time = 20ms;

unique_fd bound_socket(int type, const std::string& path)
{
    unique_fd sock{::socket(AF_UNIX, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
    const sockaddr_un address = platform::unix_address(path);
    ::unlink(address.sun_path);
    if (::bind(sock.get(), as_sockaddr(address), sizeof address) < 0)
        std::abort();
    return sock;
}

std::string receive(const unique_fd& sock)
{
    char data[4096];
    const ssize_t size = ::recv(sock.get(), data, sizeof data, MSG_DONTWAIT);
    // An error, an empty queue and a closed peer all come back as an empty string, since -1 is
    // raised to 0. The loops in collect() stop on that.
    return {data, static_cast<size_t>(std::max<ssize_t>(size, 0))};
}

} // namespace

std::string control_node(int channel)
{
    return format("/dev/kvdspctl%d", channel);
}

std::string voice_node(int channel)
{
    return format("/dev/kvdsp%d", channel);
}

rig::rig()
{
    board.nodes.insert(gpio::node);
    board.stream_nodes.insert(serial_node);
    for (int channel = 0; channel <= gsm_channel; ++channel)
        board.nodes.insert({control_node(channel), voice_node(channel)});
    board.on_request = [this](const std::string& node, uint32_t code, byte_span argument) {
        if (node == gpio::node)
            return gpio_request(code, argument);
        // The board has already listed the request when it calls this, so back() is the current
        // one. It is copied here because step() clears the board's list after each pass.
        dsp_requests_.push_back(board.requests.back());
        return 0;
    };

    configure({format("GSM_CHANNEL=%d", gsm_channel)});
    for (int radio = 1; radio <= portwarden::radio_port_count; ++radio) {
        configure({format("PTT%d_CHANNEL=%d", radio, radio - 1),
                   format("PTT%d_IN=%d", radio, input_pin(radio)),
                   format("PTT%d_OUT=%d", radio, output_pin(radio))});
        // High means a button that is not pressed and a radio that is not transmitting.
        pins[input_pin(radio)] = pins[output_pin(radio)] = 1;
    }
    for (int unit = 1; unit <= unit_count; ++unit) {
        units_[unit].listener = bound_socket(SOCK_STREAM, format("/tmp/.vox_cli%d", unit));
        ::listen(units_[unit].listener.get(), 1);
    }
    for (int line = 0; line < line_count; ++line)
        lines_[line].socket = bound_socket(SOCK_DGRAM, format("/tmp/.qovui_cli%d", line));
}

int rig::gpio_request(uint32_t code, byte_span argument)
{
    // The request holds two words, the pin and its level. A write takes the level from the second
    // word, and a read puts it there and copies both words back.
    uint32_t words[2] = {};
    std::memcpy(words, argument.data(), std::min(argument.size(), sizeof words));
    int& level = pins[static_cast<int>(words[0])];
    if (code == gpio::request_write) {
        // The default of -1 turns into the largest 32-bit number here, which matches no real pin.
        if (words[0] == static_cast<uint32_t>(failing_write_pin))
            return EIO;
        level = static_cast<int>(words[1]);
    } else if (code == gpio::request_read) {
        if (pin_reads_fail)
            return EIO;
        words[1] = static_cast<uint32_t>(level);
        std::memcpy(argument.data(), words, sizeof words);
    }
    return 0;
}

void rig::start(std::initializer_list<std::string> settings)
{
    configure(settings);
    // The old program has to end before the new one starts, or both would hold the same devices
    // for a moment.
    root.reset();
    root = portwarden::controller_create();
    // The connections already wait in the listeners' queues when the controller has been created.
    // The listeners do not block, so a unit that the program did not connect to simply gets an
    // empty descriptor.
    for (auto& [number, unit] : units_)
        unit.connection.reset(::accept4(unit.listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
}

void rig::start_settled(std::initializer_list<std::string> settings)
{
    start(settings);
    run(30s);
    forget();
}

void rig::forget()
{
    // Reads the sockets first, so that what is still waiting in them is thrown away too.
    collect();
    for (auto& [number, unit] : units_)
        unit.received.clear();
    for (auto& [number, line] : lines_)
        line.received.clear();
    module.commands.clear();
    dsp_requests_.clear();
}

bool rig::serve_module()
{
    for (const byte_vector& bytes : board.take_written(serial_node))
        unsent_ += module.receive(text_of(bytes));
    if (unsent_.empty())
        return false;
    // One pass delivers at most serial_read_size bytes and the rest waits in unsent_. With a size
    // of 4, the six bytes of an OK between two line ends arrive as 4 and then 2, so an answer can
    // be cut anywhere.
    board.feed(serial_node, bytes_of(unsent_.substr(0, serial_read_size)));
    unsent_.erase(0, serial_read_size);
    return true;
}

void rig::collect()
{
    for (auto& [number, unit] : units_) {
        for (std::string data; !(data = receive(unit.connection)).empty();)
            unit.received += data;
    }
    for (auto& [number, line] : lines_) {
        for (std::string datagram; !(datagram = receive(line.socket)).empty();)
            line.received.push_back(datagram);
    }
}

// One pass of the loop. Returns how long the program would then sleep.
std::chrono::milliseconds rig::step()
{
    const std::chrono::milliseconds idle = _app_schedule();
    board.requests.clear();
    // The program has new input, so 0ms makes run() do another pass before any time goes by.
    if (serve_module())
        return 0ms;
    // A negative time means that nothing is scheduled. An hour takes its place, and run() cuts
    // that down to the time it has left.
    return idle < 0ms ? 1h : idle;
}

void rig::run(std::chrono::milliseconds duration)
{
    // Goes on while there is work or time left. With 20ms to go and a timer due in 15ms, the clock
    // moves 15ms, a pass runs, and the clock moves at most 5ms more. A pass follows each advance,
    // so a timer due exactly at the end still fires. A program that never goes idle would keep
    // this from returning.
    for (auto idle = step(); idle == 0ms || duration > 0ms; idle = step()) {
        const auto wait = std::min(idle, duration);
        clock.advance(wait);
        duration -= wait;
    }
    collect();
}

void rig::press(int radio)
{
    pins[input_pin(radio)] = 0;
    run(debounce_time);
}

void rig::release(int radio)
{
    pins[input_pin(radio)] = 1;
    run(debounce_time);
}

void rig::dsp_key(int channel, uint8_t code, uint16_t flags)
{
    uint8_t message[kvdsp::message_size] = {};
    // The flags share the first 16-bit word with the message type.
    byte_writer{message}.le16(static_cast<uint16_t>(kvdsp::message_type::dtmf) | flags);
    message[kvdsp::dtmf_digit_offset] = code;
    board.feed(control_node(channel), message);
    run();
}

void rig::keys(int channel, std::string_view keys)
{
    // The code of a key is its place in this string: '7' is 7, '*' is 10, '#' is 11 and 'A' is 12.
    for (const char key : keys)
        dsp_key(channel, static_cast<uint8_t>(std::string_view{"0123456789*#ABCD"}.find(key)));
}

void rig::radio_keys(int radio, std::string_view keys)
{
    this->keys(radio - 1, keys);
}

void rig::gsm_keys(std::string_view keys)
{
    this->keys(gsm_channel, keys);
}

// As sigagent does it, with the terminating zero.
void rig::line_says(int line, std::string_view text)
{
    const std::string datagram = std::string{text} + '\0';
    const sockaddr_un client = platform::unix_address(format("/tmp/.qovui%d", line));
    ::sendto(lines_[line].socket.get(), datagram.data(), datagram.size(), 0, as_sockaddr(client),
             sizeof client);
    run();
}

void rig::unit_says(int unit, std::string_view text)
{
    ::send(units_[unit].connection.get(), text.data(), text.size(), MSG_NOSIGNAL);
    run();
}

void rig::close_unit(int unit)
{
    units_[unit].connection.reset();
    run();
}

void rig::module_sends(std::string_view bytes)
{
    board.feed(serial_node, bytes_of(bytes));
    run();
}

void rig::module_says(const std::string& line)
{
    module_sends("\r\n" + line + "\r\n");
}

void rig::gsm_ring()
{
    // Set before the RING goes out, so that a status poll sent in reply to it already finds a
    // ringing call.
    module.call_status = 3;
    module_says("RING");
    // Waits at most 1000 times 10ms, ten seconds in all, because a call that the program does not
    // accept would stay incoming.
    for (int tick = 0; tick < 1000 && root->gsm->incoming; ++tick)
        run(10ms);
}

void rig::gsm_hang_up()
{
    module.call_status = 0;
    module_says("NO CARRIER");
}

bool rig::transmitting(int radio) const
{
    return pins.at(output_pin(radio)) == 0;
}

texts rig::take_unit(int unit)
{
    collect();
    const std::string received = std::exchange(units_[unit].received, {});
    texts commands;
    // A stream socket keeps no message boundaries, so each command comes after its length in two
    // bytes, low byte first: 9 and 0, then "opt=WRITE".
    for (byte_reader in{bytes_of(received)}; in.remaining() > 0;)
        commands.emplace_back(in.text(in.le16()));
    return commands;
}

texts rig::take_line(int line)
{
    collect();
    return std::exchange(lines_[line].received, {});
}

texts rig::take_at()
{
    // These polls come at times of their own and would otherwise turn up between the commands that
    // a test expects.
    std::erase_if(module.commands, [](const std::string& command) {
        return command == "AT+CSQ" || command == "AT+CREG?" || command == "AT+CPAS";
    });
    return std::exchange(module.commands, {});
}

std::vector<uint32_t> rig::take_requests(int channel, uint32_t code)
{
    std::vector<uint32_t> words;
    // Only the matching requests are removed. The others stay for a later call with another
    // channel or code.
    std::erase_if(dsp_requests_, [&](const fake_board::driver_request& request) {
        const bool wanted = request.code == code && (request.node == control_node(channel) ||
                                                     request.node == voice_node(channel));
        if (wanted)
            words.push_back(request.word());
        return wanted;
    });
    return words;
}

std::string rig::take_audio(int channel)
{
    std::string samples;
    for (const byte_vector& frame : board.take_written(voice_node(channel))) {
        // Byte 2 of a frame counts 16-bit words, hence twice as many bytes. The i ^ 1 swaps the
        // two bytes of each word: 0 with 1, 2 with 3.
        for (size_t i = 0; i < 2 * size_t{frame.at(2)}; ++i)
            samples += static_cast<char>(frame.at(kvdsp::frame_header_size + (i ^ 1)));
    }
    return samples;
}

void rig::keep_log()
{
    set_log_file(log_path);
}

std::string rig::log() const
{
    return platform::read_file(log_path).value_or("");
}

} // namespace gw::test
