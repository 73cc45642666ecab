#include "vox/options.h"

#include "common/text.h"

namespace gw::vox {
namespace {

using enum option_type;

constexpr app_option options[] = {
    {"channels", 'n', nullptr, integer, "specify the rtp channels"},
    {"transport", 't', "TRANSPORT", string, "transport layer: normal, portfwd, relay, stun"},
    {"voxdir", 'd', "VOXDIR", string, "the directory where vox create it's (unix)sockets"},
    {"voxaddr", 'l', "VOXADDR", string, "the (tcp/unix) address where vox listen"},
    {"audio", 0, "AUDIO_DEVICE", string, "specify the audio device"},
    {"codec-preference", 0, "AUDIO_CODEC_PREFERENCE", string, "specify codec preference"},
    {"codec-preference0", 0, "AUDIO_CODEC_PREFERENCE0", string, "specify vox0 codec preference"},
    {"codec-preference1", 0, "AUDIO_CODEC_PREFERENCE1", string, "specify vox1 codec preference"},
    {"codec-preference2", 0, "AUDIO_CODEC_PREFERENCE2", string, "specify vox2 codec preference"},
    {"codec-preference3", 0, "AUDIO_CODEC_PREFERENCE3", string, "specify vox3 codec preference"},
    {"codec-preference4", 0, "AUDIO_CODEC_PREFERENCE4", string, "specify vox4 codec preference"},
    {"codec-preference5", 0, "AUDIO_CODEC_PREFERENCE5", string, "specify vox5 codec preference"},
    {"codec-preference6", 0, "AUDIO_CODEC_PREFERENCE6", string, "specify vox6 codec preference"},
    {"codec-preference7", 0, "AUDIO_CODEC_PREFERENCE7", string, "specify vox7 codec preference"},
    {"input", 0, "INPUT_DEVICE", string, "specify the input device"},
    {"rtp-tos", 0, nullptr, string, "IP TOS bit for rtp"},
    {"symmetric-rtp", 0, "SYMMETRIC_RTP", integer, "symmetric rtp"},
    {"relay-server", 0, "VOX_RELAY_SERVER", string_list, "the relay server ip"},
    {"relay-port", 0, "VOX_RELAY_PORT", string, "the relay server port"},
    {"relay-username", 0, "VOX_RELAY_USER", string,
     "the user name for relay server authentication"},
    {"relay-password", 0, "VOX_RELAY_PASSWD", string,
     "the password for relay server authentication"},
    {"relay-encrypt", 0, nullptr, flag, "enable relay data encryption"},
    {"relay-udp-ext1", 0, nullptr, flag, "enable relay udp extension 1"},
    {"relay-bind-ext1", 0, nullptr, flag, "enable relay bind extension 1"},
    {"relay-udp-over-tcp", 0, nullptr, flag, "enable relay udp over tcp"},
    {"portfwd-gwaddr", 0, "VOX_PORTFWD_GWADDR", string,
     "specify the gateway address for port forward"},
    {"stun-server", 0, "VOX_STUN_SERVER", string, "the address of stun server"},
    {"rtp-port", 0, "RTP_PORT", string, "rtp port range"},
    {"record-device", 0, "RECORD_DEV", string, "specify the recording device"},
    {"playback-device", 0, "PLAYBACK_DEV", string, "specify the playback device"},
    {"silence-threshold", 0, "SILENCE_THRESHOLD", integer, "silence supression threshold"},
    {"kvdsp-device", 0, "KVDSP_DEV", string, "specify the Sonaflux dsp device"},
    {"hw-jitter", 0, "USE_HW_JITTER", flag, "using hardware jitter buffer"},
    {"packetize-period", 0, "PACKETIZE_PERIOD", integer, "packetize period in ms"},
    {"rtp-report-interval", 0, nullptr, integer, "rtp statistics report interval in seconds"},
    {"rc4-key", 0, nullptr, string, "rc4 encrypt/decrypt key"},
    {"vad", 0, "KVDSP_VAD", integer, "always enable vad"},
    {"poll-inval", 0, nullptr, integer, "main loop poll interval"},
    {"enable-fax", 0, nullptr, flag, "enable t.38 fax support"},
    {"enable-et263-crypt", 0, "VOX_ET263_CRYPT", integer, "enable ET263 encryption"},
    {"avs-crypt-port", 0, "VOX_AVS_CRYPT", integer,
     "avs encryption port for avs server rtp encyption"},
    {"et263-crypt-type", 0, "VOX_ET263_CRYPT_TYPE", integer, "ET263 encryption type"},
    {"et263-crypt-depth", 0, "VOX_ET263_CRYPT_DEP", integer, "ET263 encryption depth"},
    {"t38_wait_count", 0, "T38_WAIT_COUNT", integer, "t38 wait count"},
    {"t38_mute_timeout", 0, "T38_MUTE_TIMEOUT", integer, "t38 mute timeout"},
    {"t38_mode", 0, "T38_MODE", integer, "t38 mode"},
    {"enable-watchdog", 0, nullptr, flag, "enable watchdog"},
};

} // namespace

std::span<const app_option> option_table()
{
    return options;
}

std::string usage_text()
{
    std::string text =
        "usage: vox [options]\n\n"
        "An option may also stand in ~/.voxrc or /etc/vox.conf as NAME=VALUE, or in\n"
        "the configuration store under the key in brackets.\n\n";
    for (const app_option& option : options) {
        const std::string letter = option.short_letter ? format("-%c,", option.short_letter) : "";
        const std::string form =
            format("--%s%s", option.long_name, option.type == flag ? "" : "=VALUE");
        const std::string key = option.store_key ? format(" [%s]", option.store_key) : "";
        text +=
            format("  %-3s %-28s %s%s\n", letter.c_str(), form.c_str(), option.help, key.c_str());
    }
    return text;
}

} // namespace gw::vox
