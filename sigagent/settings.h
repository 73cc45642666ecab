// The agent's settings, from its command line and the configuration store.
#pragma once

#include "platform/clock.h"
#include "sigagent/sipstack/timers.h"

#include <array>
#include <optional>
#include <string>

namespace gw::sigagent {

enum class ui_dialect { standard = 0, oldui = 1, newui = 2 };
enum class config_source { command_line = 0, environment = 1, store = 2 };
enum class p2p_mode { off = 0, on = 1, serverless = 2 };
enum class dtmf_method { inband = 0, rfc2833 = 1, info = 2, info_event = 3 };
enum class provisioning { none = 0, clear_bindings = 1, login = 2 };
// Any other number counts as `by_prefix`.
enum class gateway_mode { off = 0, any_number = 1, by_prefix = 2 };

struct settings {
    // User interface and lines.
    ui_dialect gi_old_ui = ui_dialect::standard;
    int gi_omode = 0; // 1 to 5 choose a set of line tables; anything else the default
    bool gi_no_ui = false;
    bool gi_pound_key_as_digit = false;
    bool gi_virtual_rb_tone = false;
    bool gi_lc_music_on_hold = true;
    bool gi_dial_on_hold = true;
    bool gi_dispatch = false;
    bool gi_pending_lbc = false;
    bool gi_cs_phone = false;
    bool gi_is_waiting = true;
    int gi_max_pending_call = 2;
    int gi_default_line = 0;
    int gi_user_type = 0;
    std::chrono::milliseconds gi_auto_idle = 0ms;
    std::chrono::milliseconds unanswer_exp = 180s;
    std::chrono::milliseconds unanswer_fw_exp = 30s;
    std::chrono::milliseconds gi_caller_drop_call_exp = 0ms;

    // Accounts and registration.
    config_source gi_syscfg_type = config_source::command_line;
    provisioning gi_pmode = provisioning::none;
    p2p_mode gi_p2p = p2p_mode::off;
    gateway_mode gi_gateway = gateway_mode::off;
    bool gi_backup_svr = false;
    bool gi_mul_svr = false;
    bool gi_mul_num = false;
    bool gi_login_logout = false;
    bool gi_reg_send_star = false;
    bool gi_ignore_reg_409 = false;
    bool gi_update_system_time = false;
    bool gi_exp_mode = false;
    bool gi_auth_mode = true;
    int gi_reg_mode = 0;
    std::chrono::seconds gi_register_retry_interval = 10s;

    // Messages and transport.
    sip_timers transaction_timers;
    bool gi_disable_route_field = false;
    bool gi_ignore_contact = false;
    bool gi_user_agent = false;
    bool gi_cid_fw_mode = false;
    bool gi_link_test = false;
    bool gi_non_domain = false;
    bool gi_srv = false;
    bool gi_spam_filter = false;
    bool gi_no_keepalive = false;
    std::chrono::seconds keepalive_exp = 10s;
    int gi_tos = 0;

    // Media.
    dtmf_method gi_outband_dtmf_type = dtmf_method::inband;
    int gi_dtmf_pt = 101;
    int gi_ptime = -1;
    bool gi_t38 = false;
    bool gi_alias_codec = false;
    bool gi_early_media = false;

    // Scramblers.
    bool gi_fast_crypt = false;
    bool gi_rc4_crypt = false;
    bool gi_et263_crypt = false;
    bool gi_vos_crypt = false;
    bool gi_avs_crypt = false;
    bool gi_n2c_crypt = false;
    bool gi_ecm_crypt = false;
    std::string gs_rc4_key;
    int gi_et263_crypt_t = 1;
    int gi_et263_crypt_l = 40;

    // What the agent learns while it runs.
    bool gi_is_stun = false;
    bool gi_proxy = false; // a local client has registered with us
    int gi_set_ptime = -1; // the packet time of the SDP being built

    bool multi_account() const { return gi_mul_svr || gi_mul_num; }
    // The lines start in START-IN-PROGRESS, and show a lost registration as REGISTRY-FAIL.
    bool follows_registration() const { return gi_old_ui == ui_dialect::newui && gi_omode == 2; }
    // Mode 5: a call never waits, and one that is not taken gets a 180 before its refusal.
    bool rings_before_refusing() const { return gi_omode == 5; }
};

// The texts of the command line, which the phone copies at start-up.
struct cmd_config {
    using text = std::optional<std::string>;

    struct number {
        text dial_digits;
        std::string display_name;
        std::string login;
        std::string password;
        text gw_prefix;
    };

    text server;
    text domain;
    text proxy;
    text stun_server;
    std::array<number, 4> numbers;
    text ui;
    text vox;
    text port_forward;
    text local_port;
    text forward_number;
    text forward_type;
    text expiry;
    text subscribe_expiry;
    text outbound_proxy;
    text mwi;
    text user_agent;
    text relay_servers;
    text trunk_gateways;
    text trusted_sources;
    int relay_port = 0;
    text relay_user;
    text relay_password;
    bool relay_encrypt = false;
    bool relay_udp_ext1 = false;
    bool relay_bind_ext1 = false;
};

// Reads the SIP timers and the call time-outs from the store. Runs before parse_cmd.
void set_osip_default_value(settings& config);

int parse_cmd(int argc, char** argv, cmd_config& command, settings& config);

// A key from the environment or the store, as gi_syscfg_type says; none with neither.
std::optional<std::string> getcfg(const settings& config, const std::string& key);

} // namespace gw::sigagent
