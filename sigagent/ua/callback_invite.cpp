// A new call: whose it is, whether it is let in, its media and its provisional responses.
#include "common/text.h"
#include "sigagent/app.h"
#include "sigagent/line/arrival.h"
#include "sigagent/line/sdp.h"
#include "sigagent/line/uitrans.h"
#include "sigagent/runtime/log.h"
#include "sigagent/sipstack/dialog.h"
#include "sigagent/sipstack/fields.h"
#include "sigagent/sipstack/sdp_fields.h"
#include "sigagent/sipstack/transaction.h"
#include "sigagent/ua/callback_steps.h"
#include "sigagent/ua/media.h"
#include "sigagent/ua/search.h"
#include "sigagent/ua/sipmsg.h"
#include "sigagent/ua/trust.h"

namespace gw::sigagent {
namespace {

constexpr int usual_ring_type = 1;
// Stands for a 180 that a 486 follows.
constexpr int ring_then_busy = 0x8000 + SIP_RINGING;

// Where an INVITE belongs.
struct placement {
    std::string number; // that was called
    sigagent::group* group = nullptr;
    alias* account = nullptr;
    sigagent::line* line = nullptr;
    call* replaced = nullptr;
    bool waits = false;
};

int refuse(int status, const char* why)
{
    LOG("%s", why);
    return status;
}

bool is_gateway(const settings& config)
{
    return config.gi_gateway != gateway_mode::off;
}

group* choose_group(const phone& ua, std::string_view number)
{
    if (group* g = phone_search_group_by_number(ua, number))
        return g;
    const settings& config = settings_of(ua);
    if (!is_gateway(config))
        return config.gi_p2p != p2p_mode::off ? klist_first(ua.groups) : nullptr;
    for (const auto by_prefix : {group_gw_prefix_cmp, group_gw_prefix_cmp2}) {
        if (group* g = klist_search_ex(ua.groups, number, by_prefix))
            return g;
    }
    return config.gi_gateway == gateway_mode::any_number ? klist_first(ua.groups) : nullptr;
}

line* choose_idle_line(const group& g)
{
    const settings& config = settings_of(g);
    line* pick = klist_search_ex(g.lines, config.gi_default_line, line_search_default_and_idle);
    if (pick)
        return pick;
    if (!is_gateway(config))
        return klist_search_ex(g.lines, line_search_idle);
    klist_do(g.lines, pick, line_search_idle2);
    return pick;
}

alias* called_account(const group& g, std::string_view number)
{
    alias* account = klist_search_ex(g.aliases, number, alias_search_by_dial_digits);
    if (!account && is_gateway(settings_of(g)))
        account = klist_search_ex(g.aliases, number, alias_gw_prefix_cmp);
    return account;
}

// The account whose trunk gateways a call must come from: the called one, or in peer-to-peer
// operation the one that takes the call.
const alias* answering_account(const placement& place)
{
    if (place.account || !place.group || settings_of(*place.group).gi_p2p == p2p_mode::off)
        return place.account;
    return klist_first(place.group->aliases);
}

// 0, or the status that refuses the call.
int choose_line(placement& place, const osip_message_t& invite)
{
    const group& g = *place.group;
    if (const auto port = parameter(invite.req_uri->url_params, "port"); port && !port->empty()) {
        place.line = klist_search_ex(g.lines, leading_int(*port, 0), match_idle_line_by_id);
        if (!place.line)
            return SIP_FORBIDDEN;
    } else {
        place.line = choose_idle_line(g);
    }
    if (place.account && place.line)
        place.line->alias = place.account;
    return 0;
}

// The account that sends the call elsewhere right now; or null.
alias* forwarding_account(const placement& place)
{
    alias* account = klist_search_ex(place.group->aliases, place.number, alias_forward_cmp);
    if (!account)
        return nullptr;
    const forwarding type = account->forward_type;
    if (type == forwarding::always)
        LOG("unconditional forward!");
    else if (!place.line && (type == forwarding::busy || type == forwarding::busy_or_no_answer))
        LOG(" busy forward!");
    else
        return nullptr;
    return account;
}

// For a call that found no idle line. 0, or the status that refuses it.
int choose_busy_line(placement& place)
{
    const settings& config = settings_of(*place.group);
    const klist<line>& lines = place.group->lines;
    if (config.gi_p2p != p2p_mode::off)
        place.line = klist_search_ex(lines, line_search_error_idle);
    if (place.line)
        return 0;

    LOG("all lines are busy!");
    if (config.rings_before_refusing())
        return refuse(ring_then_busy, "operation mode 5 do not support call wait!");
    if (!(place.account ? place.account->call_waiting : config.gi_is_waiting))
        return refuse(is_gateway(config) ? SIP_SERVICE_UNAVAILABLE : SIP_BUSY_HERE,
                      "no call waiting send busy!");
    klist_do(lines, place.line, line_search_min_pending);
    place.waits = true;
    return place.line ? 0 : FAIL_WITH("call create error!");
}

void get_vos_key(const osip_message_t& invite, call& c)
{
    if (!settings_of(c).gi_vos_crypt)
        return;
    call_set_vos_key(c, invite);
    LOG("vos_key=%d", c.vos_key);
}

call_ptr create_incoming_call(const placement& place, const osip_message_t& invite)
{
    call_ptr c = call_create(*place.line);
    c->phase = call_phase::offered;
    c->invite_key = sip_transaction_key(invite);
    c->line_info = leading_int(header_value(invite, "line-info").value_or(""));
    get_vos_key(invite, *c);
    get_remote_party_id(invite, *c);
    get_p_asserted_identity(invite, *c);
    get_remote_party_outband_dtmf_type(invite, *c);

    const settings& config = settings_of(*c);
    alias* first = klist_first(place.group->aliases);
    if (place.account) {
        call_set_account(*c, *place.account,
                         get_contact_by_dial_digits(*place.account, place.number));
    } else if (first && config.gi_p2p != p2p_mode::off) {
        call_set_account(*c, *first, &first_contact(*first));
        place.line->alias = first;
    }
    if (is_gateway(config) && (!c->contact || c->contact->dial_digits != place.number))
        c->called_number = ui_safe(place.number);
    return c;
}

// On loopback the route toward the server is the right one, and an unbound channel has no address.
bool caller_is_local(const phone& ua, const sdp_message_t& offer)
{
    const std::string host = sdp_session_address(offer);
    const auto address = parse_ipv4(host);
    if (host != split_host_port(ua.client).host || (address && is_loopback(*address)))
        return false;
    LOG("Is is local address");
    return true;
}

void take_dtmf_payload_type(call& c, const sdp_message_t& sdp)
{
    if (const auto type = get_sdp_payload_type(sdp)) {
        c.dtmf_payload_type = *type;
        LOG("dtmf payload type is %d", *type);
    }
}

// Opens the channel and makes our SDP. 0, or the status that refuses the call.
int prepare_media(call& c, const osip_message_t& invite)
{
    const bool unreadable = get_sdp(invite, c.remote_sdp) < 0;
    const sdp_message_t* offer = c.remote_sdp.get();
    if (!offer)
        LOG("call opening media...");
    if (call_open_media(c, offer && caller_is_local(phone_of(c), *offer)) < 0)
        return refuse(SIP_606_NOT_ACCEPTABLE, "open media error!");
    if (unreadable)
        return SIP_BAD_REQUEST;

    c.invite_had_sdp = offer != nullptr;
    if (offer) {
        LOG("INVITE have SDP");
        take_dtmf_payload_type(c, *offer);
        c.local_sdp = call_create_local_sdp(c, *offer);
    } else {
        LOG("INVITE non SDP");
        c.local_sdp = line_create_sdp_with_call(c);
        if (c.local_sdp)
            take_dtmf_payload_type(c, *c.local_sdp);
    }
    return c.local_sdp ? 0 : refuse(SIP_606_NOT_ACCEPTABLE, "create local sdp error!");
}

// Makes the dialog, and sends the provisional responses.
int start_ringing(call& c, osip_transaction_t& transaction, const alias* account)
{
    message_ptr trying = build_call_response(transaction, c, SIP_TRYING, account);
    if (!trying)
        return -1;
    c.dialog = sip_dialog_as_uas(*transaction.orig_request, *trying);
    if (!c.dialog)
        return FAIL_WITH("dialog init error!");
    send_response(transaction, std::move(trying));

    const settings& config = settings_of(c);
    const bool early_media = config.gi_early_media;
    if (is_gateway(config) && !early_media)
        return 0;
    message_ptr ringing = build_call_response(
        transaction, c, early_media ? SIP_SESSION_PROGRESS : SIP_RINGING, account);
    if (ringing && early_media) {
        attach_sdp(*ringing, c.local_sdp.get());
        phone_init_media(&c, codec_source::local_sdp);
    }
    return send_response(transaction, std::move(ringing));
}

// The cadence that an Alert-Info of "<N>" asks for.
int ring_type_of(const osip_message_t& invite)
{
    const auto* alert = osip_item<osip_alert_info_t>(invite.alert_infos);
    if (!alert)
        return usual_ring_type;
    const std::string info = ui_safe(or_empty(alert->element));
    LOG("alert info: %s", info.c_str());
    const int type = leading_int(info.substr(info.find('<') + 1));
    return type != 0 ? type : usual_ring_type;
}

int take_call(const placement& place, osip_transaction_t& transaction, const osip_message_t& invite)
{
    call_ptr c = create_incoming_call(place, invite);
    if (const int status = prepare_media(*c, invite); status != 0)
        return status;
    if (start_ringing(*c, transaction, place.account) < 0)
        return -1;

    c->inv_trans = &transaction;
    place.line->ring_type = place.waits || place.replaced ? usual_ring_type : ring_type_of(invite);
    if (place.waits)
        return line_let_wait(std::move(c)) == 0 ? 0 : SIP_BUSY_HERE;
    if (place.replaced)
        line_replace_call(*place.replaced, std::move(c));
    else
        line_ring(std::move(c));
    return 0;
}

// 0 when the INVITE is in good hands, -1 when it gets no response, else the status to send.
int invite_process(osip_transaction_t& transaction, const osip_message_t& invite)
{
    if (parameter(invite.to->gen_params, "tag"))
        return refuse(SIP_BAD_REQUEST, "bad invite message!");
    placement place{.number = user_of(invite.req_uri)};
    if (place.number.empty())
        return refuse(SIP_BAD_REQUEST, "user name not found!");
    place.group = choose_group(phone_of(transaction), place.number);
    if (place.group)
        place.account = called_account(*place.group, place.number);
    // Before anything rings, a line is taken, or the gateway opens a channel.
    const alias* admitting = answering_account(place);
    if (!invite_trusted(app_of(phone_of(transaction)), admitting, invite))
        return refuse(SIP_FORBIDDEN, admitting && !admitting->trunk_gateways.empty()
                                         ? "invite not from trunk gateway!"
                                         : "invite not from a trusted source!");
    if (!place.group)
        return refuse(SIP_NOT_FOUND, "no group match the user name!");
    if (const int status = choose_line(place, invite); status != 0)
        return status;
    if (alias* account = forwarding_account(place))
        return forward_process(transaction, *account, invite);

    if (const auto replaces = header_value(invite, "replaces"))
        place.replaced = group_search_call_by_replaces(*place.group, *replaces);
    if (place.replaced) {
        LOG("call exist!");
        place.line = &place.replaced->line;
    }
    if (const int status = place.line ? 0 : choose_busy_line(place); status != 0)
        return status;
    return take_call(place, transaction, invite);
}

} // namespace

int forward_process(osip_transaction_t& transaction, alias& account, const osip_message_t& invite)
{
    message_ptr redirect = build_3xx_msg(invite, account, SIP_MOVED_TEMPORARILY);
    if (redirect)
        set_tag(*redirect->to, osip_call_id_new_random());
    return send_response(transaction, std::move(redirect));
}

void ist_invite_received(osip_transaction_t& transaction, osip_message_t& invite)
{
    call* known = phone_search_any_call_by_dialog_uas(phone_of(transaction), invite);
    int status =
        known ? reinvite_process(*known, transaction, invite) : invite_process(transaction, invite);
    if (status == ring_then_busy) {
        send_response(transaction, build_tagged_reply(transaction, SIP_RINGING));
        status = SIP_BUSY_HERE;
    }
    if (status > 0)
        send_response(transaction, build_tagged_reply(transaction, status));
}

} // namespace gw::sigagent
