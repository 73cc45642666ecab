/*
 * Runs baresip as a child process and drives it in three ways. Commands and events go over its TCP
 * control socket, its printed SIP trace tells about registration and the current dialog, and WAV
 * files in its folder carry what it says and hears. The constructor writes the configuration
 * before the process starts, then retries the control connection until baresip listens. Incoming
 * events pile up in one string until a wait takes them. The INFO requests are built by hand from
 * the trace and leave from a separate UDP socket.
 */
#include "tests/system/support/baresip.h"

#include "common/text.h"
#include "platform/root.h"
#include "tests/support/scratch_root.h"

#include <filesystem>
#include <fstream>

namespace gw::test {
namespace {

// baresip hangs up at the end of its file.
constexpr auto longest_call = 150s;
// The size of the plain header of a PCM WAV file; samples start right after it.
constexpr size_t wav_header_size = 44;

sound repeated(const sound& voice)
{
    sound all = silence(longest_call);
    // The pause separates the repetitions, and it also keeps `once` from being empty when there is
    // no voice, so the modulo below never divides by zero.
    const sound once = concatenate({voice, silence(300ms)});
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = once[i % once.size()];
    return all;
}

// The value of the first such header in a SIP trace.
std::string header(std::string_view trace, const std::string& name)
{
    // The newline in front ties the name to the start of a line, so "To" is not found inside
    // another header or its value.
    const size_t at = trace.find('\n' + name + ':');
    if (at == std::string_view::npos)
        return "";
    // Skips the newline, the name and the colon: from "\nCSeq: 1 INVITE" it drops six characters
    // and leaves " 1 INVITE" to be trimmed.
    trace.remove_prefix(at + name.size() + 2);
    return std::string{trim(trace.substr(0, trace.find('\n')))};
}

// The last message of the trace that has these in its start line and its CSeq.
std::string_view last_message(std::string_view trace, std::string_view start,
                              std::string_view method)
{
    // Searches backwards from the end. A match at position 0 ends the loop, since at - 1 would
    // wrap round to npos and start the search again from the end.
    for (size_t at = trace.rfind(start); at != std::string_view::npos && at > 0;
         at = trace.rfind(start, at - 1)) {
        // Cuts at the blank line, so that header() cannot pick up a value from a later message.
        // Without a blank line the message runs to the end of the trace. The result is a view, so
        // the trace must outlive it.
        const std::string_view message = trace.substr(at, trace.find("\r\n\r\n", at) - at);
        if (header(message, "CSeq").ends_with(method))
            return message;
    }
    return {};
}

} // namespace

// The members are initialised in the order of their declaration: prepare() runs for child_ and
// needs the options, both ports and folder_ to be set already.
baresip::baresip(options chosen)
    : options_{std::move(chosen)},
      folder_{platform::host_path(format("/tmp/baresip%d", sip_port_))}, child_{prepare()}
{
    const sockaddr_in address = loopback(control_port_);
    EXPECT_TRUE(eventually([&] {
        // Each attempt gets a new socket, because one whose connect() has failed cannot portably
        // be used again; reset() closes the old one.
        control_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        return ::connect(control_.get(), as_sockaddr(address), sizeof address) == 0;
    })) << "baresip does not start";
    if (!options_.server.empty()) {
        EXPECT_TRUE(child_.wait_for_output(" binding")) << "baresip does not register";
    }
}

std::vector<std::string> baresip::prepare()
{
    // The same folder under two names: this one is for write_file(), while folder_, which went
    // through host_path(), is for write_wav() and for the paths that baresip itself opens.
    const std::string folder = format("/tmp/baresip%d", sip_port_);
    const char* address = options_.address.c_str();
    write_file(folder + "/config",
               format("sip_listen %s:%d\nnet_interface %s\nctrl_tcp_listen 127.0.0.1:%d\n"
                      "audio_source aufile,%s/voice.wav\naudio_player aubridge,nowhere\n"
                      "audio_alert aubridge,nowhere\nsnd_path %s\n"
                      "module_path /usr/lib/baresip/modules\nmodule g711.so\nmodule aufile.so\n"
                      "module aubridge.so\nmodule sndfile.so\nmodule_tmp account.so\n"
                      "module_app menu.so\nmodule_app ctrl_tcp.so\n",
                      address, sip_port_, address, control_port_, folder_.c_str(),
                      folder_.c_str()));

    const char* server = options_.server.c_str();
    // Without a server, regint=0 turns registration off, so the constructor must not wait for a
    // binding in that case.
    const std::string account =
        options_.server.empty()
            ? '<' + uri() + ">;regint=0"
            : format("<sip:%s@%s>;auth_pass=%s;outbound=\"sip:%s\";regint=600",
                     options_.user.c_str(), server, options_.password.c_str(), server);
    write_file(folder + "/accounts",
               account + (options_.answers ? ";answermode=auto\n" : ";answermode=manual\n"));
    write_wav(folder_ + "/voice.wav", repeated(options_.voice));
    // stdbuf makes the output line-buffered, so that waits on it see each line when it is printed.
    // The -s option turns on the SIP trace that send_info() reads.
    return {"stdbuf", "-oL", "baresip", "-4", "-s", "-f", folder_};
}

std::string baresip::uri() const
{
    return format("sip:%s@%s:%d", options_.user.c_str(), options_.address.c_str(), sip_port_);
}

void baresip::command(const std::string& name, const std::string& argument)
{
    // The console takes netstrings, a length before the text and a comma after it:
    // command("hangup") sends 32 bytes of JSON as "32:{...},". Nothing is escaped, so the name and
    // the argument must hold no quotes or backslashes.
    const std::string json =
        format(R"({"command":"%s","params":"%s"})", name.c_str(), argument.c_str());
    const std::string netstring = format("%zu:%s,", json.size(), json.c_str());
    EXPECT_GT(::send(control_.get(), netstring.data(), netstring.size(), MSG_NOSIGNAL), 0);
}

testing::AssertionResult baresip::wait_for_event(const std::string& type,
                                                 std::chrono::milliseconds limit)
{
    // The raw stream is searched for this text instead of being parsed. As everything read is kept
    // in events_, an event split over two reads is still found.
    const std::string mark = R"("type":")" + type + '"';
    const auto has_come = [&] {
        char data[4096];
        for (ssize_t n = 0; (n = ::recv(control_.get(), data, sizeof data, MSG_DONTWAIT)) > 0;)
            events_.append(data, static_cast<size_t>(n));
        return contains(events_, mark);
    };
    if (!eventually(has_come, limit))
        return testing::AssertionFailure() << "baresip reports no " << type << ": " << events_;
    // Only the mark goes, so the next wait for this type needs a new event, while events of other
    // types stay for later waits, whatever their order.
    events_.erase(events_.find(mark), mark.size());
    return testing::AssertionSuccess();
}

void baresip::send_info(const std::string& body)
{
    const std::string trace = child_.output();
    // The views below point into `trace`, a local string that has to live until the request is
    // built.
    const std::string_view answer = last_message(trace, "SIP/2.0 200 ", "INVITE");
    const std::string_view invite = last_message(trace, "INVITE sip:", "INVITE");
    // If baresip sent the 200 itself, it was called, and the other side's Contact is in the
    // INVITE. Otherwise the other side answered, and its Contact is in the 200.
    const bool called = header(answer, "Server").starts_with("baresip");
    const std::string contact = header(called ? invite : answer, "Contact");
    ASSERT_FALSE(contact.empty()) << "baresip is in no call";
    const std::string target = contact.substr(1, contact.find_first_of(";>") - 1);
    const std::string& server = options_.server;
    // With a server the request goes there and names the contact only as its target; without one
    // it goes straight to the contact. Either way the port must be written out.
    const std::string next_hop = server.empty() ? target.substr(target.find('@') + 1) : server;
    const auto host_and_port = split(next_hop, ':');
    ASSERT_EQ(host_and_port.size(), 2u) << next_hop;
    const sockaddr_in to = make_address(parse_ipv4(host_and_port[0]).value(),
                                        static_cast<uint16_t>(leading_int(host_and_port[1])));

    // Requests in a dialog need rising numbers. The first INFO gets 1000001, and the same text
    // later picks out its own response.
    const std::string cseq = format("CSeq: %d INFO\r\n", 1000000 + ++infos_sent_);
    // The 200 keeps the caller in From and the callee in To, tags included, so the two are swapped
    // when baresip was the one called. The length counts the line end added to the body:
    // "Signal=5" gives 10.
    const std::string info =
        format("INFO %s SIP/2.0\r\nVia: SIP/2.0/UDP %s;branch=z9hG4bK%d.%d\r\n", target.c_str(),
               endpoint_text(button_.address()).c_str(), sip_port_, infos_sent_) +
        (server.empty() ? "" : "Route: <sip:" + server + ";lr>\r\n") +
        "From: " + header(answer, called ? "To" : "From") +
        "\r\nTo: " + header(answer, called ? "From" : "To") +
        "\r\nCall-ID: " + header(answer, "Call-ID") + "\r\n" + cseq +
        format("Max-Forwards: 70\r\nContent-Type: application/dtmf-relay\r\n"
               "Content-Length: %zu\r\n\r\n%s\r\n",
               body.size() + 2, body.c_str());
    EXPECT_TRUE(eventually([&] {
        // A repeat has the same branch and CSeq, which makes it a retransmission for the receiver
        // and not a second press of the button.
        button_.send(to, info);
        const std::string response = button_.receive(500ms).value_or("");
        return response.starts_with("SIP/2.0 200") && contains(response, cseq);
    })) << body;
}

sound baresip::recording() const
{
    // The greatest name wins, so the file names must sort by time. With no recording yet the name
    // stays empty, nothing is read and the result has no samples.
    std::string latest;
    for (const auto& entry : std::filesystem::directory_iterator{folder_}) {
        if (const std::string name = entry.path(); name.ends_with("-dec.wav"))
            latest = std::max(latest, name);
    }
    // The header gives a length only once the call is over.
    std::ifstream file{latest, std::ios::binary};
    file.seekg(wav_header_size);
    const std::string bytes{std::istreambuf_iterator<char>{file}, {}};
    // Halving drops an odd last byte, which can occur while the file is still being written: 7
    // bytes give 3 samples.
    sound samples(bytes.size() / 2);
    std::copy_n(bytes.data(), samples.size() * 2, reinterpret_cast<char*>(samples.data()));
    return samples;
}

testing::AssertionResult baresip::wait_for_speech(sound_view spoken) const
{
    eventually([&] {
        std::this_thread::sleep_for(200ms); // judging a recording is costly
        return has_speech(recording(), spoken);
    });
    // Judges once more, so that a failure carries the explanation for the latest recording.
    return has_speech(recording(), spoken);
}

} // namespace gw::test
