/*
 * Builds SIPp scenarios step by step and runs SIPp on them. Each call on a scenario appends XML to
 * its steps and updates a little dialog state: the CSeq numbers, the last status expected and
 * whether the dialog is established. Later calls derive branches, tags and routes from that state,
 * so they must come in the order of the call flow. The runner then writes the finished XML to a
 * file, starts SIPp for a single call and reports how it ended. Words in square brackets are left
 * for SIPp to fill in.
 */
#include "tests/system/support/sipp.h"

#include "common/text.h"
#include "platform/root.h"
#include "tests/support/scratch_root.h"

#include <algorithm>

namespace gw::test {
namespace {

// Requests and responses share this tag, so the other side sees one dialog partner throughout.
constexpr char own_tag[] = ";tag=sipp[pid]";

// Patterns end up inside XML attributes in double quotes, where these characters would end the
// value or start a tag. An ampersand passes through unchanged, so a pattern can hold ready-made
// entities.
std::string xml_escaped(std::string_view text)
{
    std::string escaped;
    for (const char c : text)
        escaped += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '"' ? "&quot;" : std::string{c};
    return escaped;
}

// Keeps a header's value in the variable of that name.
std::string keep(const std::string& header, const std::string& variable)
{
    // The pattern skips leading spaces and takes the rest of the line, so the value can be put
    // after a header name again.
    return format(R"(<ereg regexp="[^ ].*" search_in="hdr" header="%s:" assign_to="%s"/>)",
                  header.c_str(), variable.c_str());
}

std::string status_line(int status)
{
    return format("SIP/2.0 %d Status", status);
}

// SIPp says nothing when it is ready, so the kernel is asked.
bool is_bound(uint16_t port)
{
    return contains(platform::read_file("/proc/self/net/udp").value_or(""),
                    format(" 0100007F:%04X ", port));
}

} // namespace

std::string sipp_audio(uint16_t rtp_port)
{
    return format("m=audio %d RTP/AVP 8\na=rtpmap:8 PCMA/8000\n", rtp_port);
}

sipp_content sipp_sdp(const std::string& media, const std::string& address)
{
    return {.body = format("v=0\no=sipp 1 1 IN IP4 127.0.0.1\ns=-\nc=IN IP4 %s\nt=0 0\n%s",
                           address.c_str(), media.c_str())};
}

sipp_content sipp_sdp(uint16_t rtp_port, const std::string& address)
{
    return sipp_sdp(sipp_audio(rtp_port), address);
}

std::string sipp_scenario::contact() const
{
    return "Contact: <sip:" + user_ + "@[local_ip]:[local_port]>";
}

std::vector<std::string> sipp_scenario::request_lines(const std::string& method,
                                                      const std::string& uri,
                                                      const std::string& branch, int cseq) const
{
    // A known callee means that this side makes the call. Otherwise it was called, and From and To
    // are swapped copies of what expect() kept from the INVITE.
    const bool calls = !callee_uri_.empty();
    // CANCEL repeats the To of the INVITE it cancels, so it carries no tag. An ACK has one even
    // when the call failed.
    const bool tagged = method != "CANCEL" && (in_dialog_ || method == "ACK");
    return {method + ' ' + uri + " SIP/2.0",
            "Via: SIP/2.0/UDP [local_ip]:[local_port];branch=z9hG4bK[pid]." + branch,
            "From: " + (calls ? "<sip:" + user_ + "@[local_ip]>" : "[$own]") + own_tag,
            "To: " + (calls ? '<' + callee_uri_ + '>' + (tagged ? "[peer_tag_param]" : "")
                            : "[$caller]"),
            "Call-ID: [call_id]",
            format("CSeq: %d %s", cseq, method.c_str()),
            "Max-Forwards: 70"};
}

sipp_scenario& sipp_scenario::send(const std::vector<std::string>& lines,
                                   const sipp_content& content)
{
    std::string text;
    for (const auto* part : {&lines, &content.headers}) {
        for (const std::string& line : *part)
            text += line + '\n';
    }
    // SDP is assumed for a body unless the lines or the extra headers name another type.
    if (!content.body.empty() && !contains(text, "Content-Type:"))
        text += "Content-Type: application/sdp\n";
    // The step is kept as well as appended, so that repeat() can send the same message once more.
    last_sent_ =
        "<send><![CDATA[\n" + text + "Content-Length: [len]\n\n" + content.body + "\n]]></send>\n";
    return repeat();
}

sipp_scenario& sipp_scenario::receive(const std::string& what, const patterns& checks,
                                      std::string actions)
{
    for (const std::string& check : checks) {
        // The current size serves as the number, which keeps the names unique: after the four
        // variables of a first INVITE the next check is check4.
        variables_.push_back(format("check%zu", variables_.size()));
        actions += format(R"(<ereg regexp="%s" search_in="msg" check_it="true" assign_to="%s"/>)",
                          xml_escaped(check).c_str(), variables_.back().c_str());
    }
    steps_ += "<recv " + what + "><action>" + actions + "</action></recv>\n";
    return *this;
}

sipp_scenario& sipp_scenario::invite(const std::string& number, const sipp_content& content)
{
    callee_uri_ = "sip:" + number + "@[remote_ip]:[remote_port]";
    // The INVITE's number is kept apart from cseq_, since its CANCEL and ACK must reuse it even
    // after other requests have raised the counter.
    invite_cseq_ = ++cseq_;
    auto lines = request_lines("INVITE", callee_uri_, std::to_string(cseq_), cseq_);
    lines.push_back(contact());
    return send(lines, content);
}

sipp_scenario& sipp_scenario::cancel()
{
    // The same branch and number as the INVITE tell the receiver which transaction to cancel.
    return send(request_lines("CANCEL", callee_uri_, std::to_string(invite_cseq_), invite_cseq_),
                {});
}

sipp_scenario& sipp_scenario::request(const std::string& method, const sipp_content& content)
{
    ++cseq_;
    if (method == "INVITE")
        invite_cseq_ = cseq_;
    // [next_url] is the Contact of the peer and [routes] the recorded route. SIPp knows both from
    // a message received with rrs="true".
    auto lines = request_lines(method, "[next_url]", std::to_string(cseq_), cseq_);
    lines.insert(lines.end(), {"[routes]", contact()});
    return send(lines, content);
}

sipp_scenario& sipp_scenario::expect_response(int status, const patterns& checks)
{
    last_status_ = status;
    // The first 200 sets up the dialog, so SIPp has to record its routes. Later ones must not
    // replace them.
    const bool makes_dialog = status == 200 && !in_dialog_;
    return receive(format(R"(response="%d" rrs="%s")", status, makes_dialog ? "true" : "false"),
                   checks, "");
}

sipp_scenario& sipp_scenario::ack(const sipp_content& content)
{
    // Only the ACK of a 2xx is a transaction of its own.
    const std::string branch = std::to_string(invite_cseq_);
    // Any other final status is acknowledged within the INVITE's transaction, with its branch and
    // URI. For CSeq 1 the branch ends in ".1" here, and in ".1ack" after a 200.
    if (last_status_ != 200)
        return send(request_lines("ACK", callee_uri_, branch, invite_cseq_), content);
    in_dialog_ = true;
    auto lines = request_lines("ACK", "[next_url]", branch + "ack", invite_cseq_);
    lines.emplace_back("[routes]");
    return send(lines, content);
}

sipp_scenario& sipp_scenario::expect(const std::string& method, const patterns& checks)
{
    std::string actions;
    // Only the INVITE that opens the call is kept. A later one inside the dialog must not
    // overwrite the headers that request_lines() and respond_to_invite() take from the variables.
    const bool first = method == "INVITE" && !in_dialog_;
    if (first) {
        actions = keep("To", "own") + keep("From", "caller") + keep("CSeq", "invite_cseq") +
                  keep("Via", "invite_via");
        variables_.insert(variables_.end(), {"own", "caller", "invite_cseq", "invite_via"});
    }
    invite_is_last_ = first;
    return receive(format(R"(request="%s" rrs="%s")", method.c_str(), first ? "true" : "false"),
                   checks, actions);
}

sipp_scenario& sipp_scenario::expect_authorised(const std::string& method, const std::string& login,
                                                const std::string& password)
{
    expect(method);
    // expect() has just appended its step, so the last closing tag belongs to it and the check
    // lands inside that step.
    steps_.insert(steps_.rfind("</action>"),
                  format(R"(<verifyauth assign_to="valid" username="%s" password="%s"/>)",
                         login.c_str(), password.c_str()));
    // The inverse condition runs this step when the check failed, and its error ends the scenario.
    steps_ += R"(<nop condexec="valid" condexec_inverse="true"><action>)"
              R"(<error message="wrong credentials"/></action></nop>)"
              "\n";
    return *this;
}

// Copies the headers of the message received last, so it must follow the request that it answers.
sipp_scenario& sipp_scenario::respond(int status, const sipp_content& content)
{
    return send({status_line(status), "[last_Via:]", "[last_From:]", "[last_To:]",
                 "[last_Call-ID:]", "[last_CSeq:]", contact()},
                content);
}

sipp_scenario& sipp_scenario::respond_to_invite(int status, const sipp_content& content)
{
    // A provisional or failing answer leaves the state alone, and a dialog once established stays
    // so.
    in_dialog_ = in_dialog_ || status == 200;
    // When another request has come since the INVITE, [last_Via:] would copy that request's
    // header, so the kept one is used.
    return send({status_line(status), invite_is_last_ ? "[last_Via:]" : "Via: [$invite_via]",
                 "[last_Record-Route:]", "From: [$caller]", std::string{"To: [$own]"} + own_tag,
                 "Call-ID: [call_id]", "CSeq: [$invite_cseq]", contact()},
                content);
}

// Right after send() this adds the message for the first time. Each further call adds an identical
// copy, as a retransmission would.
sipp_scenario& sipp_scenario::repeat()
{
    steps_ += last_sent_;
    return *this;
}

sipp_scenario& sipp_scenario::with_losses()
{
    losses_ = true;
    return *this;
}

sipp_scenario& sipp_scenario::bind(const std::string& contact, const std::string& password)
{
    // A registration names the same user in From and To. Setting callee_uri_ makes request_lines()
    // write both.
    callee_uri_ = "sip:" + user_ + "@[remote_ip]";
    const auto register_with = [&](std::vector<std::string> headers) {
        ++cseq_;
        headers.push_back("Contact: <" + contact + '>');
        send(request_lines("REGISTER", "sip:[remote_ip]:[remote_port]", std::to_string(cseq_),
                           cseq_),
             {headers});
    };
    // The first REGISTER goes without credentials to obtain the challenge. auth="true" makes SIPp
    // remember it, and the second REGISTER, one CSeq higher, answers it.
    register_with({});
    receive(R"(response="401" auth="true")", {}, "");
    register_with({"[authentication username=" + user_ + " password=" + password + ']'});
    return expect_response(200);
}

std::string sipp_scenario::xml() const
{
    std::string text = "<?xml version=\"1.0\"?>\n<scenario name=\"test\">\n" + steps_;
    // SIPp refuses a variable that is only written.
    for (const std::string& variable : variables_)
        text += "<Reference variables=\"" + variable + "\"/>\n";
    return text + "</scenario>\n";
}

// prepare() names its files by the port, so port_ has to be set before child_.
sipp::sipp(const sipp_scenario& scenario, uint16_t port, const std::string& remote,
           const std::string& local)
    : port_{port}, child_{prepare(scenario, remote, local)}
{
    // Without a remote address SIPp waits to be called, so the port must be bound before the test
    // goes on. An early exit ends the wait as well, and succeeds() then reports the status.
    if (remote.empty()) {
        EXPECT_TRUE(eventually([&] { return is_bound(port_) || !child_.running(); }));
    }
}

std::string sipp::file(const char* suffix) const
{
    return format("/tmp/sipp%d.%s", port_, suffix);
}

std::vector<std::string> sipp::prepare(const sipp_scenario& scenario, const std::string& remote,
                                       const std::string& local) const
{
    std::vector<std::string> command{"sipp", "-nostdin", "-m", "1", "-i", local};
    const auto add = [&](std::initializer_list<std::string> words) {
        command.insert(command.end(), words);
    };
    add({"-p", std::to_string(port_), "-sf", write_file(file("xml"), scenario.xml())});
    // SIPp's own reactions to unexpected messages are turned off, so just the scenario decides
    // what is sent. The message file is what succeeds() shows on a failure.
    add({"-default_behaviors", "none", "-trace_msg", "-message_file", write_file(file("log"), "")});
    // With -nr SIPp does not retransmit by itself, which leaves repetition to the scenario.
    if (scenario.losses_)
        add({"-nr"});
    if (!remote.empty())
        add({remote});
    return command;
}

testing::AssertionResult sipp::succeeds()
{
    // No status means that SIPp outlasted the wait, usually for a message that did not come.
    const std::optional<int> status = child_.wait();
    if (status == 0)
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << (status ? "SIPp fails" : "SIPp still waits") << " after:\n"
           << platform::read_file(file("log")).value_or("");
}

} // namespace gw::test
