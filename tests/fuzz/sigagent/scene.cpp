#include "tests/fuzz/sigagent/scene.h"

#include "common/text.h"

namespace gw::fuzz {

using sigagent::line_state;
using test::sip_text;

const texts behaviour_options = {
    "silent registrar",
    "--oldui",
    "--newui",
    "--mode=1",
    "--mode=2",
    "--mode=3",
    "--mode=4",
    "--mode=5",
    "--spam",
    "--mwi=1",
    "--t38",
    "--early-media",
    "--obddtmf=1",
    "--obddtmf=2",
    "--obddtmf=3",
    "--ptime=30",
    "--pmode=1",
    "--pmode=2",
    "--p2p",
    "--gateway=1",
    "--gateway=2",
    "--gw-prefix=9",
    "--nowait",
    "--vrb",
    "--mul-num",
    "--mul-svr",
    "--u2=201",
    "--backup_svr",
    "--ignore_contact",
    "--update-systime",
    "--dispatch",
    "--console-phone",
    "--pending-lbc",
    "--alias-codec",
    "--login-logout",
    "--reg-mode=1",
    "--exp-mode=1",
    "--link-test",
    "--cid-fw-mode=1",
    "--auth-mode=0",
    "--non-domain",
    "--reg_409_ignore",
    "--auto-idle=2000",
    "--obdproxy=127.0.0.1",
    "--music-on-hold=0",
    "--dial-on-hold=0",
    "--pkey",
    "-r1",
    "-f300",
    "-t1",
    "-t2",
    "-t3",
};

void agent_scene::start(const script& steps, const texts& choices, const texts& options)
{
    texts all = chosen_settings(steps, choices);
    peer.grants_registrations = std::erase(all, "silent registrar") == 0;
    // Half of the runs, because the sanitizer sees no use after free of a block that it did not
    // make.
    if (steps.size() % 2 == 1)
        guard_.emplace();
    answers_calls_ = all.empty();
    all.insert(all.end(), options.begin(), options.end());
    all.insert(all.end(), {"-s", peer.address(), "-u", "200", "-l", "200", "-p", "secret"});
    require(init(all) == 0, "the agent starts");
    run_for(1100ms);
}

void agent_scene::open_dialog(test::far_call call)
{
    current_ = dialogs_.size();
    dialogs_.push_back(std::move(call));
}

sip_text agent_scene::latest_request(std::string_view method) const
{
    const auto found = std::find_if(peer.inbox.rbegin(), peer.inbox.rend(), [&](const sip_text& m) {
        const std::string kind = m.kind();
        return method.empty() ? !kind.empty() && !is_digit(kind[0]) && kind != "ACK"
                              : kind == method;
    });
    return found != peer.inbox.rend() ? *found : sip_text{};
}

std::string agent_scene::filled_in(std::string_view data)
{
    if (!contains(data, "$"))
        return std::string{data};
    const sip_text request = latest_request();
    return expand(data, {{"$via", request.header("Via")},
                         {"$from", request.header("From")},
                         {"$to", request.header("To")},
                         {"$callid", request.header("Call-ID")},
                         {"$cseq", request.header("CSeq")},
                         {"$id", dialog().call_id},
                         {"$far", dialog().local},
                         {"$near", dialog().remote},
                         {"$seq", std::to_string(++serial_)},
                         {"$sdp", test::audio_sdp{}.text()},
                         {"$hold", test::hold_sdp}});
}

agent_scene::message agent_scene::message_of(std::string_view data)
{
    const std::string text = filled_in(data);
    const std::string head = text.substr(0, text.find("\r\n\r\n"));
    const size_t line_end = head.find("\r\n");
    message parts{head.substr(0, line_end), {.body = sip_text{text}.body()}};
    if (line_end != head.npos)
        parts.extras.headers = {head.substr(line_end + 2)};
    return parts;
}

void agent_scene::respond(const message& response)
{
    const auto words = split(response.first_line, ' ');
    const sip_text request = latest_request(words.size() > 1 ? words[1] : "");
    const int status = leading_int(response.first_line);
    if (status == 200 && request.kind() == "INVITE" && request.tag("To").empty())
        open_dialog(peer.answer(request, response.extras));
    else if (request)
        peer.respond(request, status, response.extras);
}

verb_table agent_scene::verbs()
{
    using data = std::string_view;
    const auto with_message = [this](std::function<void(const message&)> act) {
        return [this, act](data text) { act(message_of(text)); };
    };
    return {
        {"invite",
         with_message([this](auto& m) { open_dialog(peer.invite(m.extras, m.first_line)); })},
        {"request",
         with_message([this](auto& m) { peer.request(dialog(), m.first_line, m.extras); })},
        {"ack", with_message([this](auto& m) { peer.ack(dialog(), m.extras); })},
        {"cancel", [this](data) { peer.cancel(dialog()); }},
        {"outside", with_message([this](auto& m) {
             test::far_call none = peer.new_call();
             peer.request(none, m.first_line, m.extras);
         })},
        {"respond", with_message([this](auto& m) { respond(m); })},
        {"sip", [this](data datagram) { peer.send(filled_in(datagram)); }},
        {"dialog", [this](data index) { current_ = leading_uint(index) % dialogs_.size(); }},
        {"ui", [this](data text) { ui(text, 0); }},
        {"ui2", [this](data text) { ui(text, 1); }},
        {"wait",
         [this](data ms) {
             const auto duration = duration_of(ms, time_left_);
             time_left_ -= duration;
             run_for(duration);
         }},
    };
}

// portwarden takes each line of a text for a command, and some commands key the radios.
void agent_scene::require_single_line_texts()
{
    if (agent->settings.gi_old_ui == sigagent::ui_dialect::newui || agent->settings.gi_omode == 5)
        return;
    for (int i = 0; i < line_count; ++i) {
        for (const std::string& text : take_ui(i))
            require(text.starts_with("MSG") || !contains(trim(text), "\n"),
                    "no text has two lines");
    }
}

void agent_scene::require_recovery()
{
    require_single_line_texts();

    peer.grants_registrations = true;
    // The old user interface can hold a call, but has no way to take it back.
    const bool can_retrieve = agent->settings.gi_old_ui != sigagent::ui_dialect::oldui;
    const auto has_calls = [&] {
        return can_retrieve && vox(0).media_sessions() + vox(1).media_sessions() > 0;
    };
    for (int round = 0; round < 3 || (has_calls() && round < 40); ++round) {
        for (int i = 0; i < line_count; ++i) {
            // Calls on hold stay, until the user has taken them back.
            if (round > 0 && vox(i).media_sessions() > 0) {
                ui("hd", i);
                ui(round % 2 == 0 ? "hf" : ":retrieve", i);
                respond({"200 INVITE", {.body = test::audio_sdp{}.text()}});
            }
            ui("hu", i);
        }
        clock.advance(70s);
        settle();
    }
    require(!has_calls(), "the user can end every call");

    // Those of the registration come and go.
    const auto& stack = agent->phone.stack;
    const auto at_rest = [&] { return sip_transaction_count(stack) == 0; };
    for (int round = 0; round < 40 && !at_rest(); ++round) {
        clock.advance(7s);
        settle();
    }
    require(at_rest(), "every transaction ends");

    if (answers_calls_) {
        connect_incoming();
        require(line(0).state == line_state::connected || line(1).state == line_state::connected,
                "the next call connects");
    }
}

} // namespace gw::fuzz
