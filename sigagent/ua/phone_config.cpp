// Building the tree of groups, lines, accounts and numbers: from the command line, or from keys.
#include "common/text.h"
#include "platform/root.h"
#include "platform/syscfg.h"
#include "sigagent/app.h"
#include "sigagent/line/sdp.h"
#include "sigagent/runtime/log.h"

#include <sys/stat.h>

namespace gw::sigagent {
namespace {

using text = std::optional<std::string>;
using group_table = std::vector<std::unique_ptr<group>>;

constexpr char default_vox[] = "/tmp/vox%d";
constexpr char default_ui[] = "/tmp/.qovui%d";
constexpr char default_ui_cli[] = "/tmp/.qovui_cli%d";
constexpr int default_expiry = 300;
constexpr int max_accounts = 20;
constexpr int t38_lines = 2;
constexpr int first_dynamic_payload_type = 96;

int number_or(const text& value, int otherwise)
{
    return value ? leading_int(*value) : otherwise;
}

std::string own_address()
{
    return getsyscfg_nonempty("@eth0_ip").value_or("127.0.0.1");
}

// A server and a proxy stand in for each other, and the domain defaults to the server's host.
template <typename Record>
void complete_servers(Record& record)
{
    if (record.server.empty())
        record.server = record.proxy;
    if (record.proxy.empty())
        record.proxy = record.server;
    if (record.domain.empty())
        record.domain = split_host_port(record.server).host;
}

void set_own_address(phone& ua, const text& port_forward, const text& local_port)
{
    ua.client = port_forward.value_or("");
    ua.port_forward = !ua.client.empty();
    ua.local_port = static_cast<uint16_t>(number_or(local_port, sip_default_port));
}

void set_stun_server(phone& ua, const text& server)
{
    ua.stun_server = server.value_or("");
    settings_of(ua).gi_is_stun = !ua.stun_server.empty();
}

std::unique_ptr<line> make_line(group& g, int index, std::string vox, std::string ui)
{
    auto l = line_create(g);
    l->id = index + 1;
    l->t38 = settings_of(g).gi_t38 && index < t38_lines;
    l->vox_addr = std::move(vox);
    l->ui_addr = std::move(ui);
    l->ui_cli_addr = expand_pattern(default_ui_cli, index);
    return l;
}

void add_number(alias& account, int index, const cmd_config::number& given)
{
    if (!given.dial_digits)
        return;
    auto number = std::make_unique<contact>(account);
    number->index = index;
    number->dial_digits = *given.dial_digits;
    number->display_name = given.display_name;
    number->login = given.login;
    number->password = given.password;
    number->gw_prefix = given.gw_prefix.value_or("");
    klist_push_back(account.contacts, std::move(number));
    account.cur_contact = &first_contact(account);
}

void add_p2p_number(alias& account)
{
    add_number(account, 0, {.dial_digits = own_address(), .display_name = "P2P"});
}

void set_forwarding(alias& account, const text& type, const text& number)
{
    account.forward_type = static_cast<forwarding>(number_or(type, 0));
    account.forward_number = number.value_or("");
}

void set_expiries(alias& account, const text& registration, const text& subscription)
{
    account.expiry = std::chrono::seconds{number_or(registration, default_expiry)};
    if (const int given = number_or(subscription, 0); given != 0)
        account.subscribe_expiry = std::chrono::seconds{given};
}

// The trunk gateways of the command line serve every account, whichever way it is configured.
void add_account(std::unique_ptr<alias> account)
{
    group& g = account->group;
    set_trunk_gw(phone_of(g), *account, phone_of(g).trunk_gateways);
    if (settings_of(g).gi_alias_codec)
        alias_media_init(*account);
    klist_push_back(g.aliases, std::move(account));
}

// The command line.

int set_servers(phone& ua, const cmd_config& command)
{
    settings& config = settings_of(ua);
    const auto address = [&](const text& given) {
        return given && config.gi_non_domain ? resolve_domain(ua, *given) : given.value_or("");
    };
    ua.server = address(command.server);
    ua.proxy = address(command.proxy);
    ua.domain = command.domain.value_or("");
    if (ua.server.empty() && ua.proxy.empty()) {
        if (config.gi_p2p == p2p_mode::off)
            return FAIL_WITH("server not set!");
        ua.server = own_address();
        config.gi_p2p = p2p_mode::serverless;
        config.gi_no_keepalive = true;
    }
    ua.outbound_proxy = address(command.outbound_proxy);
    complete_servers(ua);
    return 0;
}

bool is_socket(const std::string& path)
{
    struct stat status;
    return stat(platform::host_path(path).c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

// There is a line for every gateway and user-interface peer that have bound their sockets.
void probe_lines(phone& ua, group& g, const std::string& vox_pattern, const std::string& ui_pattern)
{
    const bool numbered = contains(vox_pattern, "%d") && contains(ui_pattern, "%d");
    for (int index = 0; index == 0 || numbered; ++index) {
        const std::string vox = expand_pattern(vox_pattern, index);
        const std::string ui = expand_pattern(ui_pattern, index);
        if (!is_socket(vox) || !is_socket(ui))
            break;
        klist_push(g.lines, make_line(g, index, vox, ui));
        ua.line_count = index + 1;
    }
    if (g.lines.empty()) {
        LOG("line create error, no line created!");
        std::exit(-1);
    }
}

int add_command_line_account(phone& ua, group& g, const cmd_config& command)
{
    const settings& config = settings_of(ua);
    auto account = std::make_unique<alias>(g);
    int index = 0;
    for (const cmd_config::number& given : command.numbers)
        add_number(*account, index++, given);
    if (account->contacts.empty()) {
        if (config.gi_p2p == p2p_mode::off)
            return FAIL_WITH("no dial digits!");
        add_p2p_number(*account);
    }
    account->call_waiting = config.gi_is_waiting;
    set_forwarding(*account, command.forward_type, command.forward_number);
    set_expiries(*account, command.expiry, command.subscribe_expiry);
    account->outbound_proxy = ua.outbound_proxy;
    account->server = ua.server;
    account->proxy = ua.proxy;
    account->domain = ua.domain;
    add_account(std::move(account));
    return 0;
}

// Keys.

// The keys that begin with `prefix`.
struct keys {
    const settings& config;
    std::string prefix;

    text any(const std::string& name) const { return getcfg(config, prefix + name); }
    // An empty value counts as none.
    text set(const std::string& name) const
    {
        const text value = any(name);
        return value == "" ? std::nullopt : value;
    }
};

void read_dtmf_keys(settings& config, const keys& key)
{
    const text method = key.any("SIP_OUTBAND_DTMF_TYPE");
    if (method && key.any("INBAND_DTMF") != "1")
        config.gi_outband_dtmf_type = static_cast<dtmf_method>(leading_int(*method));
    if (const text payload_type = key.any("DTMF_PAYLOAD_TYPE"))
        config.gi_dtmf_pt = std::max(leading_int(*payload_type), first_dynamic_payload_type);
}

void read_phone_keys(phone& ua)
{
    settings& config = settings_of(ua);
    const keys key{config};
    ua.server = key.any("SIP_REGISTRAR").value_or("");
    ua.proxy = key.any("SIP_PROXY").value_or("");
    ua.domain = key.any("SIP_HOME_DOMAIN").value_or("");
    complete_servers(ua);

    read_dtmf_keys(config, key);
    ua.mwi = number_or(key.any("SIP_MWI"), 0) != 0;
    if (const text pound = key.any("POUND_KEY_AS_DIGIT"))
        config.gi_pound_key_as_digit = leading_int(*pound) != 0;
    if (key.any("SIP_P2P_ENABLE") == "1")
        config.gi_p2p = p2p_mode::on;
    if (key.any("SIP_VIRTUAL_RB_TONE") == "1")
        config.gi_virtual_rb_tone = true;
    if (config.gi_user_agent)
        ua.user_agent = key.any("VENID").value_or("");
    if (key.set("SIP_NAT_TRAVERSAL").value_or("STUN") == "STUN")
        set_stun_server(ua, key.any("SIP_STUN_SERVER"));
    set_own_address(ua, key.any("SIP_PORTFWD_GW"), key.set("SIP_LOCAL_PORT"));
}

group* group_at(const group_table& groups, int index)
{
    const auto position = static_cast<size_t>(index);
    return position < groups.size() ? groups[position].get() : nullptr;
}

void read_line_keys(const settings& config, const group_table& groups)
{
    for (int index = 0;; ++index) {
        const keys key{config, format("SIP_LINE%d_", index)};
        group* g = group_at(groups, number_or(key.set("GROUP"), index));
        if (!g)
            return;
        auto l = make_line(*g, index, key.set("VOX").value_or(expand_pattern(default_vox, index)),
                           key.set("UI").value_or(expand_pattern(default_ui, index)));
        l->ui_cli_addr = key.set("UI_CLI").value_or(l->ui_cli_addr);
        klist_push_back(g->lines, std::move(l));
    }
}

void read_number_keys(alias& account, const keys& key)
{
    int index = 0;
    for (const std::string suffix : {"", "_2", "_3", "_4"}) {
        add_number(account, index++,
                   {.dial_digits = key.set("DIAL_DIGITS" + suffix),
                    .display_name = key.any("DISPLAY_NAME" + suffix).value_or(""),
                    .login = key.any("LOGIN" + suffix).value_or(""),
                    .password = key.any("PASSWD" + suffix).value_or(""),
                    .gw_prefix = key.any("GW_PREFIX" + suffix)});
    }
}

// 0 when the keys of this id made an account.
int read_account_keys(phone& ua, const group_table& groups, int id)
{
    const keys key{settings_of(ua), format("SIP_CONTACT%d_", id)};
    group* g = group_at(groups, number_or(key.set("GROUP"), -1));
    if (!g || key.any("DISABLE") == "1")
        return -1;
    auto account = std::make_unique<alias>(*g);
    read_number_keys(*account, key);
    if (account->contacts.empty())
        return FAIL_WITH("no dial digit error!");

    account->server = key.any("SERVER").value_or("");
    account->proxy = key.any("PROXY").value_or("");
    if (account->server.empty() && account->proxy.empty()) {
        if (ua.server.empty())
            return FAIL_WITH("alias proxy or server not  set ");
        account->server = ua.server;
        account->proxy = ua.proxy;
    }
    account->outbound_proxy = key.any("OUTBOUND_PROXY").value_or("");
    account->domain = key.any("HOME_DOMAIN").value_or("");
    complete_servers(*account);
    set_forwarding(*account, key.set("FORWARD_TYPE"), key.set("FORWARD_NUMBER"));
    set_expiries(*account, key.set("EXPIRED"), key.set("SUBSCRIBE_EXPIRED"));
    account->call_waiting = number_or(key.any("CALL_WAIT"), key.config.gi_is_waiting) != 0;
    account->id = id;
    add_account(std::move(account));
    return 0;
}

void add_p2p_account(group& g)
{
    auto account = std::make_unique<alias>(g);
    add_p2p_number(*account);
    account->server = own_address();
    account->call_waiting = false;
    complete_servers(*account);
    add_account(std::move(account));
    settings_of(g).gi_no_keepalive = false;
    settings_of(g).gi_p2p = p2p_mode::serverless;
}

// The sources that the command line lists, and with keys also those of the key.
void set_sources(phone& ua, const cmd_config& command)
{
    ua.trunk_gateways = command.trunk_gateways.value_or("");
    // Each list has the whole length of its own, so that neither cuts the other short.
    set_source_list(ua, ua.trusted_sources, command.trusted_sources.value_or(""));
    if (const text listed = getcfg(settings_of(ua), "SIP_TRUSTED_SRC"))
        set_source_list(ua, ua.trusted_sources, *listed);
}

} // namespace

int phone_set_config(phone& ua, const cmd_config& command)
{
    ua.user_agent = command.user_agent.value_or("");
    set_sources(ua, command);
    ua.mwi = number_or(command.mwi, 0) != 0;
    set_stun_server(ua, command.stun_server);
    set_own_address(ua, command.port_forward, command.local_port);
    if (set_servers(ua, command) != 0)
        return -1;

    auto g = std::make_unique<group>(ua);
    if (!settings_of(ua).gi_no_ui) {
        probe_lines(ua, *g, command.vox.value_or(default_vox), command.ui.value_or(default_ui));
    } else if (command.vox) {
        auto l = make_line(*g, 0, *command.vox, command.ui.value_or(""));
        klist_push(g->lines, std::move(l));
    } else {
        return FAIL_WITH("no vox error!");
    }
    if (add_command_line_account(ua, *g, command) != 0)
        return -1;
    return klist_push(ua.groups, std::move(g));
}

int phone_set_config_from_syscfg(phone& ua, const cmd_config& command)
{
    const settings& config = settings_of(ua);
    set_sources(ua, command);
    read_phone_keys(ua);
    const int group_count = number_or(getcfg(config, "SIP_GROUP_NUM"), 0);
    if (group_count < 1)
        return FAIL_WITH("group num not set!");
    group_table groups(static_cast<size_t>(group_count));
    for (auto& g : groups)
        g = std::make_unique<group>(ua);

    read_line_keys(config, groups);
    bool any_account = false;
    for (int id = 0; id < max_accounts; ++id)
        any_account |= read_account_keys(ua, groups, id) == 0;
    if (!any_account && config.gi_p2p != p2p_mode::off)
        add_p2p_account(*groups.front());

    for (auto& g : groups) {
        if (!g->lines.empty() && !g->aliases.empty())
            klist_push(ua.groups, std::move(g));
    }
    return 0;
}

} // namespace gw::sigagent
