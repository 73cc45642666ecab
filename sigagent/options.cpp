// The command line.
#include "common/text.h"
#include "sigagent/runtime/log.h"
#include "sigagent/settings.h"

#include <getopt.h>

namespace gw::sigagent {
namespace {

struct targets {
    cmd_config& command;
    settings& config;

    template <typename T>
    T& operator[](T cmd_config::*member) const
    {
        return command.*member;
    }
    template <typename T>
    T& operator[](T settings::*member) const
    {
        return config.*member;
    }
};

struct action {
    int argument; // as getopt_long knows it
    void (*apply)(targets to, const char* value);
};

struct option_row {
    const char* name; // null for a short option alone
    action does;
    char letter = 0;
};

// The common kinds of option.

template <auto Member, auto Value = true>
void store_constant(targets to, const char*)
{
    to[Member] = Value;
}

template <auto Member>
void store_text(targets to, const char* value)
{
    to[Member] = value;
}

template <auto Member>
void store_decimal(targets to, const char* value)
{
    to[Member] = static_cast<std::remove_reference_t<decltype(to[Member])>>(leading_int(value));
}

template <auto Member>
void store_any_base(targets to, const char* value)
{
    to[Member] = static_cast<std::remove_reference_t<decltype(to[Member])>>(leading_uint(value, 0));
}

template <size_t Number, auto Member>
void store_in_number(targets to, const char* value)
{
    std::get<Number - 1>(to.command.numbers).*Member = value;
}

template <auto Member, auto Value = true>
constexpr action flag{no_argument, store_constant<Member, Value>};
template <auto Member>
constexpr action text{required_argument, store_text<Member>};
template <auto Member>
constexpr action decimal{required_argument, store_decimal<Member>};
template <auto Member>
constexpr action any_base{required_argument, store_any_base<Member>};
template <size_t Number, auto Member>
constexpr action of_number{required_argument, store_in_number<Number, Member>};

// Those with a rule of their own.

void ignore(targets, const char*) {}

void choose_new_ui(targets to, const char*)
{
    to.config.gi_old_ui = ui_dialect::newui;
    LOG("New UI");
}

void set_dtmf_payload_type(targets to, const char* value)
{
    constexpr int first_dynamic_type = 96;
    const int type = leading_int(value);
    to.config.gi_dtmf_pt = type >= first_dynamic_type ? type : settings{}.gi_dtmf_pt;
}

void set_provisioning(targets to, const char* value)
{
    store_decimal<&settings::gi_pmode>(to, value);
    if (to.config.gi_pmode == provisioning::clear_bindings)
        to.config.gi_reg_send_star = true;
}

void set_user_agent(targets to, const char* value)
{
    to.command.user_agent = value;
    if (*value != '\0')
        to.config.gi_user_agent = true;
}

void set_retry_interval(targets to, const char* value)
{
    const std::chrono::seconds interval{leading_int(value)};
    to.config.gi_register_retry_interval =
        interval >= 1s ? interval : settings{}.gi_register_retry_interval;
}

void set_gateway(targets to, const char* value)
{
    store_decimal<&settings::gi_gateway>(to, value);
    if (to.config.gi_gateway == gateway_mode::any_number)
        to.config.gi_p2p = p2p_mode::on;
    else if (to.config.gi_gateway != gateway_mode::off)
        to.config.gi_gateway = gateway_mode::by_prefix;
}

using number = cmd_config::number;

constexpr option_row option_table[] = {
    {nullptr, text<&cmd_config::server>, 's'},
    {nullptr, text<&cmd_config::stun_server>, 'x'},
    {nullptr, text<&cmd_config::forward_number>, 'f'},
    {nullptr, text<&cmd_config::forward_type>, 't'},
    {nullptr, text<&cmd_config::expiry>, 'e'},
    {nullptr, any_base<&settings::gi_disable_route_field>, 'r'},
    {"ui", text<&cmd_config::ui>},
    {"vox", text<&cmd_config::vox>},
    {"oldui", flag<&settings::gi_old_ui, ui_dialect::oldui>},
    {"lport", text<&cmd_config::local_port>},
    {"envcfg", flag<&settings::gi_syscfg_type, config_source::environment>},
    {"syscfg", flag<&settings::gi_syscfg_type, config_source::store>},
    {"proxy", text<&cmd_config::proxy>},
    {"domain", text<&cmd_config::domain>},
    {"newui", {no_argument, choose_new_ui}},
    {"dtmf", {required_argument, set_dtmf_payload_type}},
    {"nowait", flag<&settings::gi_is_waiting, false>},
    {"obdproxy", text<&cmd_config::outbound_proxy>},
    {"spam", flag<&settings::gi_spam_filter>},
    {"mwi", text<&cmd_config::mwi>},
    {"mode", decimal<&settings::gi_omode>},
    {"obddtmf", decimal<&settings::gi_outband_dtmf_type>},
    {"portfwd", text<&cmd_config::port_forward>},
    {"pkey", flag<&settings::gi_pound_key_as_digit>},
    {"noalive", flag<&settings::gi_no_keepalive>},
    {"ptime", decimal<&settings::gi_ptime>},
    {"pmode", {required_argument, set_provisioning}},
    {"agent", {required_argument, set_user_agent}},
    {"tos", any_base<&settings::gi_tos>},
    {"relay-server", text<&cmd_config::relay_servers>},
    {"relay-port", decimal<&cmd_config::relay_port>},
    {"relay-user", text<&cmd_config::relay_user>},
    {"relay-passwd", text<&cmd_config::relay_password>},
    {"relay-encrypt", flag<&cmd_config::relay_encrypt>},
    {"retrieve-disable", {no_argument, ignore}},
    {"update-systime", flag<&settings::gi_update_system_time>},
    {"rereg-inval", {required_argument, set_retry_interval}},
    {"p2p", flag<&settings::gi_p2p, p2p_mode::on>},
    {"vrb", flag<&settings::gi_virtual_rb_tone>},
    {"rc4-crypt", flag<&settings::gi_rc4_crypt>},
    {"rc4-key", text<&settings::gs_rc4_key>},
    {"no-ui", flag<&settings::gi_no_ui>},
    {"backup_svr", flag<&settings::gi_backup_svr>},
    {"ignore_contact", flag<&settings::gi_ignore_contact>},
    {"fast-crypt", flag<&settings::gi_fast_crypt>},
    {"mul-svr", flag<&settings::gi_mul_svr>},
    {"t38", flag<&settings::gi_t38>},
    {"subscribe-expiry", text<&cmd_config::subscribe_expiry>},
    {"dnssrv-enable", flag<&settings::gi_srv>},
    {"music-on-hold", decimal<&settings::gi_lc_music_on_hold>},
    {"dispatch", flag<&settings::gi_dispatch>},
    {"reg_409_ignore", flag<&settings::gi_ignore_reg_409>},
    {"u1", of_number<1, &number::dial_digits>, 'u'},
    {"u2", of_number<2, &number::dial_digits>},
    {"u3", of_number<3, &number::dial_digits>},
    {"u4", of_number<4, &number::dial_digits>},
    {"l1", of_number<1, &number::login>, 'l'},
    {"l2", of_number<2, &number::login>},
    {"l3", of_number<3, &number::login>},
    {"l4", of_number<4, &number::login>},
    {"p1", of_number<1, &number::password>, 'p'},
    {"p2", of_number<2, &number::password>},
    {"p3", of_number<3, &number::password>},
    {"p4", of_number<4, &number::password>},
    {"n1", of_number<1, &number::display_name>, 'n'},
    {"n2", of_number<2, &number::display_name>},
    {"n3", of_number<3, &number::display_name>},
    {"n4", of_number<4, &number::display_name>},
    {"mul-num", flag<&settings::gi_mul_num>},
    {"alias-codec", flag<&settings::gi_alias_codec>},
    {"pending-lbc", flag<&settings::gi_pending_lbc>},
    {"df-line", decimal<&settings::gi_default_line>},
    {"user-type", decimal<&settings::gi_user_type>},
    {"login-logout", flag<&settings::gi_login_logout>},
    {"reg-mode", decimal<&settings::gi_reg_mode>},
    {"exp-mode", decimal<&settings::gi_exp_mode>},
    {"link-test", flag<&settings::gi_link_test>},
    {"et263-crypt", flag<&settings::gi_et263_crypt>},
    {"et263-crypt-type", decimal<&settings::gi_et263_crypt_t>},
    {"et263-crypt-dep", decimal<&settings::gi_et263_crypt_l>},
    {"vos-crypt", flag<&settings::gi_vos_crypt>},
    {"avs-crypt", flag<&settings::gi_avs_crypt>},
    {"dial-on-hold", decimal<&settings::gi_dial_on_hold>},
    {"early-media", flag<&settings::gi_early_media>},
    {"n2c-crypt", flag<&settings::gi_n2c_crypt>},
    {"auto-idle", decimal<&settings::gi_auto_idle>},
    {"cid-fw-mode", decimal<&settings::gi_cid_fw_mode>},
    {"gateway", {required_argument, set_gateway}},
    {"auth-mode", decimal<&settings::gi_auth_mode>},
    {"ecm-crypt", flag<&settings::gi_ecm_crypt>},
    {"non-domain", flag<&settings::gi_non_domain>},
    {"relay-bind-ext1", flag<&cmd_config::relay_bind_ext1>},
    {"relay-udp-ext1", flag<&cmd_config::relay_udp_ext1>},
    {"max-pending-call", decimal<&settings::gi_max_pending_call>},
    {"console-phone", flag<&settings::gi_cs_phone>},
    {"gw-prefix", of_number<1, &number::gw_prefix>},
    {"gw-prefix2", of_number<2, &number::gw_prefix>},
    {"gw-prefix3", of_number<3, &number::gw_prefix>},
    {"gw-prefix4", of_number<4, &number::gw_prefix>},
    {"trunk-gw", text<&cmd_config::trunk_gateways>},
    {"trusted-src", text<&cmd_config::trusted_sources>},
};

// What getopt_long returns for the option: its letter, or a number above every letter.
int code_of(const option_row& row)
{
    constexpr int first_long_code = 256;
    return row.letter ? row.letter : first_long_code + static_cast<int>(&row - option_table);
}

} // namespace

int parse_cmd(int argc, char** argv, cmd_config& command, settings& config)
{
    std::string letters;
    std::vector<option> names;
    for (const option_row& row : option_table) {
        if (row.letter)
            letters += {row.letter, ':'};
        if (row.name)
            names.push_back({row.name, row.does.argument, nullptr, code_of(row)});
    }
    names.push_back({});

    command = {};
    optind = 0; // starts afresh, whatever was parsed before
    // getopt_long itself reports an unknown option or a missing argument, which is then skipped.
    for (int code; (code = getopt_long(argc, argv, letters.c_str(), names.data(), nullptr)) >= 0;) {
        for (const option_row& row : option_table) {
            if (code_of(row) == code)
                row.does.apply({command, config}, optarg);
        }
    }
    return 0;
}

} // namespace gw::sigagent
