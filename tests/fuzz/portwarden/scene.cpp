#include "tests/fuzz/portwarden/scene.h"

namespace gw::fuzz {
namespace {

using portwarden::radio_port_count;

const texts settings = {
    "PTT_INFO_MODE=1",    "GSM_IN_AUTH=79",    "GSM_OUT_AUTH=97", "CONTACT0_AD_NUM=100",
    "CALLER_ANONYMOUS=1", "SFCLI2_GROUP=1",    "GSM_POWER=15",    "GSM_IMEI=123456789012345",
    "BROCST_OFF_AUTH=22", "ADMIN_PASSWORD=pw",
};

} // namespace

portwarden_scene::portwarden_scene(const script& steps)
{
    for (const std::string& setting : chosen_settings(steps, settings))
        test::configure({setting});
    start({"BROCST_ON_AUTH=11"});
}

// The radios are polled every 10 ms, so the clock hops, as it does for a program that was held up.
void portwarden_scene::skip(std::chrono::milliseconds duration, int hops)
{
    for (int hop = 0; hop < hops; ++hop) {
        clock.advance(std::chrono::microseconds{duration} / hops);
        run();
    }
}

void portwarden_scene::await_module()
{
    skip(30s, 20);
}

verb_table portwarden_scene::own_verbs()
{
    using data = std::string_view;
    return {
        {"wait", [this](data ms) { skip(duration_of(ms, 10min), 8); }},
        {"press", [this](data radio) { press(1 + take_index(radio, radio_port_count)); }},
        {"release", [this](data radio) { release(1 + take_index(radio, radio_port_count)); }},
        {"keys",
         [this](data keys) {
             const int channel = take_index(keys, test::gsm_channel + 1);
             radio_keys(1 + channel, keys.substr(0, 200));
         }},
        {"ring",
         [this](data) {
             module.call_status = 3;
             module_says("RING");
             skip(3s, 6);
         }},
        {"hang_up", [this](data) { gsm_hang_up(); }},
    };
}

void portwarden_scene::play(const script& steps, const verb_table& verbs)
{
    perform(steps, {own_verbs(), verbs});

    for (int radio = 1; radio <= radio_port_count; ++radio)
        pins[test::input_pin(radio)] = 1;
    run(20ms);
    skip(3min, 6);
    for (int radio = 1; radio <= radio_port_count; ++radio)
        require(!transmitting(radio), "no radio stays keyed");
}

} // namespace gw::fuzz
