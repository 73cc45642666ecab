// The agent's SIP identities: groups of lines and accounts, and the numbers of each account. They
// are made at start-up and live as long as the phone.
#pragma once

#include "sigagent/line/line.h"
#include "sigagent/runtime/ksock.h"

namespace gw::sigagent {

struct group;
struct ktimer;
struct phone;

enum class registration { none = 0, registered = 1, unregistering = 3 };
enum class forwarding { off = 0, always = 1, busy = 2, no_answer = 3, busy_or_no_answer = 4 };

// One number of an account.
struct contact : kobject {
    static constexpr char type[] = "contact";
    explicit contact(sigagent::alias& owner);

    sigagent::alias& alias;
    int index = 0; // 0 to 3
    std::string dial_digits;
    std::string login;
    std::string password;
    std::string display_name;
    std::string gw_prefix;
    int use_count = 0; // calls that hold the number

    // Requests outside a dialog share one Call-ID and counter; INVITEs have a counter of their own.
    std::string call_id;
    int register_cseq = 1;
    int invite_cseq = 1;

    bool announced = false;
    bool unregistering = false;          // its binding is still to be removed
    std::chrono::seconds asked_expiry{}; // by its last REGISTER
    int challenge_count = 0;
    address_ptr last_from;
    challenge_ptr www_challenge;
    challenge_ptr proxy_challenge;
    credentials_ptr authorization;
    credentials_ptr proxy_authorization;
    transaction_ref reg_trans;
};

int contact_cmp(const contact& number, const std::string_view& dial_digits);
// `source` is "address:port". An entry is an address, an address and port, a prefix like
// "10.1.2.", or "*" for any source.
int trunk_gw_cmp(const std::string& entry, const std::string_view& source);

// One account at a server.
struct alias : kobject {
    static constexpr char type[] = "alias";
    explicit alias(sigagent::group& owner);

    sigagent::group& group;
    int id = 0;
    klist<contact, std::string_view> contacts{contact_cmp};
    contact* cur_contact = nullptr; // the number in use
    std::string server;
    std::string proxy;
    std::string domain;
    std::string outbound_proxy;
    klist<std::string, std::string_view> trunk_gateways{trunk_gw_cmp}; // empty admits anyone
    forwarding forward_type = forwarding::off;
    std::string forward_number;
    bool call_waiting = true;
    osip_rfc3264 rfc3264; // with `alias-codec`

    registration state = registration::none;
    bool announced = false;
    std::chrono::seconds expiry{};
    std::chrono::seconds current_expiry{}; // what the next REGISTER asks for
    std::chrono::seconds min_expiry{};

    std::chrono::seconds subscribe_expiry = 3600s;
    int subscribe_failures = 0;
    int subscribe_challenges = 0; // answered in a row
    std::string subscribe_tag;    // the server's
    std::string subscribe_from_tag;

    transaction_ref sub_trans;
    transaction_ref bye_trans;
    int bye_challenges = 0; // answered since the last call was hung up
    transaction_ref inv_trans;
};

int alias_cmp(const alias& account, const std::string_view& dial_digits);

// Lines, and the accounts that serve them. The first account is the primary one.
struct group : kobject {
    static constexpr char type[] = "group";
    explicit group(kobject& phone) : kobject{type, &phone} {}

    klist<alias, std::string_view> aliases{alias_cmp};
    klist<line> lines; // last, so that calls end before their accounts
};

// Fills a list of sources from a text with commas, in the form of the trunk gateways. May block
// on names.
void set_source_list(phone& ua, klist<std::string, std::string_view>& sources,
                     std::string_view list);
void set_trunk_gw(phone& ua, alias& account, std::string_view list);
// Also cuts a pattern such as "10.1.2.x" to its prefix.
bool is_ip_prefix_pattern(std::string& text);

// Whether the number's group could take one more call.
bool contact_idle(const contact& number);

// Search predicates.
int contact_gw_prefix_cmp(const contact& number, std::string_view dialled); // while it is idle
int contact_gw_prefix_cmp2(const contact& number, std::string_view dialled);
int contact_transaction_cmp(const contact& number, const osip_transaction_t& transaction);
int contact_id_cmp(const contact& number, int index);
int alias_id_cmp(const alias& account, int id);
int alias_search_by_dial_digits(const alias& account, std::string_view dial_digits);
int alias_forward_cmp(const alias& account, std::string_view dial_digits);
int alias_gw_prefix_cmp(const alias& account, std::string_view dialled);
int alias_gw_prefix_cmp2(const alias& account, std::string_view dialled);
int alias_transaction_cmp(const alias& account, const osip_transaction_t& transaction);
int alias_subtrans_cmp(const alias& account, const osip_transaction_t& transaction);
int alias_bye_transaction_cmp(const alias& account, const osip_transaction_t& transaction);
int alias_inv_transaction_cmp(const alias& account, const osip_transaction_t& transaction);
int group_search_by_alias(const group& g, std::string_view dial_digits);
int group_gw_prefix_cmp(const group& g, std::string_view dialled);
int group_gw_prefix_cmp2(const group& g, std::string_view dialled);

// For klist_do: counts the registered accounts.
int alias_registered_count(const alias& account, int& count);

// Every account has at least one number.
contact& first_contact(const alias& account);
const std::string& get_dial_digits(const alias& account);
contact* alias_get_contact_by_id(const alias& account, int index);
alias* group_get_alias_by_id(const group& g, int id);
alias* get_alias_by_id(const group& g, int id);
// The first registered account; without any server, the first account.
alias* get_registered_alias(const group& g);
// By exact number, else by an idle gateway prefix, else the first number.
contact* get_contact_by_dial_digits(const alias& account, std::string_view dial_digits);
// The number that the From, or the To, of a message names.
contact* get_contact_from_msg(const osip_message_t& message, const alias& account);
contact* get_contact_from_received_msg(const osip_message_t& message, const alias& account);
call* group_search_call_by_replaces(const group& g, std::string_view replaces);

int group_connect_ui(group& g, ksock_list& sockets);
int group_connect_vox(group& g, ktimer& timers);

// To every line of the group.
void group_ui_cmd(group& g, std::string_view text);
void group_change_state(group& g, line_event event);

} // namespace gw::sigagent
