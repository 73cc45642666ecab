#include "portwarden/gpio.h"

#include "common/bytes.h"
#include "platform/board.h"
#include "platform/kvdsp.h"
#include "portwarden/log.h"

#include <fcntl.h>

namespace gw::portwarden {
namespace {

constexpr uint32_t level_mask = 0xff;
constexpr uint32_t dsp_state_mask = 0xffff;
constexpr uint32_t dsp_pin_is_output = 1;

uint8_t dsp_port(int pin)
{
    return static_cast<uint8_t>(pin >> 4 & 0x0f);
}

uint8_t dsp_bit(int pin)
{
    return static_cast<uint8_t>(pin & 0x0f);
}

int checked(int result)
{
    if (result >= 0)
        return 0;
    LOG_SYS_ERROR();
    return -1;
}

} // namespace

unique_fd gpio_init()
{
    unique_fd device = platform::open_device(gpio::node, O_RDWR);
    if (!device)
        LOG_SYS_ERROR();
    return device;
}

int read_gpio(gpio_access pins, int pin)
{
    uint32_t words[] = {static_cast<uint32_t>(pin), level_mask};
    if (checked(platform::device_request_words(pins.gpio, gpio::request_read, words)) < 0)
        return -1;
    return static_cast<int>(words[1] & level_mask);
}

int write_gpio(gpio_access pins, int pin, int level)
{
    if (is_dsp_pin(pin)) {
        kvdsp_gpio_ctl(pins.dsp_control, pin, level);
        return 0;
    }
    uint32_t words[] = {static_cast<uint32_t>(pin), static_cast<uint32_t>(level)};
    return checked(platform::device_request_words(pins.gpio, gpio::request_write, words));
}

int LIGHT(gpio_access pins, int pin, int level)
{
    return write_gpio(pins, pin, is_dsp_pin(pin) ? opposite(level) : level);
}

int gpio_irq(gpio_access pins, int pin, bool enable, uint32_t first, uint32_t second)
{
    uint32_t words[] = {static_cast<uint32_t>(pin), enable, first, second};
    int result = platform::device_request_words(pins.gpio, gpio::request_irq, words);
    if (enable && result >= 0)
        result = platform::device_request_value(pins.gpio, gpio::request_irq_first, first);
    if (enable && result >= 0)
        result = platform::device_request_value(pins.gpio, gpio::request_irq_second, second);
    return checked(result);
}

int kvdsp_gpio_config(int control, int pin)
{
    const uint32_t setup = dsp_port(pin) << 8 | dsp_bit(pin) << 4 | dsp_pin_is_output;
    return checked(platform::device_request_word(control, kvdsp::request_gpio_setup, setup));
}

int kvdsp_gpio_ctl(int control, int pin, int level)
{
    uint8_t record[8] = {};
    byte_writer out{record};
    out.u8(dsp_port(pin));
    out.u8(0);
    out.le16(static_cast<uint16_t>(1 << dsp_bit(pin)));
    out.le16(static_cast<uint16_t>(level << dsp_bit(pin)));
    return checked(platform::device_request(control, kvdsp::request_gpio_output, record));
}

int kvdsp_gpio_get_state(int control, int pin)
{
    uint32_t word[] = {static_cast<uint32_t>(pin)};
    if (checked(platform::device_request_words(control, kvdsp::request_gpio_input, word)) < 0)
        return -1;
    return static_cast<int>(word[0] & dsp_state_mask);
}

} // namespace gw::portwarden
