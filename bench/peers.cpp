/*
 * Brings up what the gateway is compared with. baresip and rtpengine get their settings first, and
 * their constructors return when the log shows that they are ready. rtpengine is then told of a
 * call by an offer and an answer over UDP, while the bare relay is this same program in another
 * role and takes its ports as arguments.
 */
#include "bench/peers.h"

#include "bench/caller.h"
#include "platform/root.h"
#include "tests/support/scratch_root.h"

namespace gw::bench {

baresip::baresip()
{
    const std::string address = endpoint_text(sip_address);
    // Both files must be in place before the program starts, since it is pointed at their folder.
    test::write_file("/baresip/config",
                     "sip_listen " + address +
                         "\nnet_interface 127.0.0.1\n"
                         "audio_source aubridge,nowhere\naudio_player aubridge,nowhere\n"
                         "module_path /usr/lib/baresip/modules\nmodule g711.so\n"
                         "module aubridge.so\nmodule_tmp account.so\nmodule_app menu.so\n");
    test::write_file("/baresip/accounts", "<sip:200@" + address + ">;regint=0;answermode=auto\n");
    // stdbuf makes the output line-buffered. In a log file the ready line could otherwise sit in a
    // buffer while wait_for_output() looks for it.
    program.emplace("baresip", std::vector<std::string>{"stdbuf", "-oL", "baresip", "-4", "-f",
                                                        platform::host_path("/baresip")});
    program->wait_for_output("baresip is ready");
}

rtpengine::rtpengine()
{
    program.emplace("rtpengine",
                    std::vector<std::string>{"rtpengine", "--config-file=none", "--foreground",
                                             "--log-stderr", "--table=-1", "--num-threads=1",
                                             "--interface=127.0.0.1",
                                             "--listen-ng=" + endpoint_text(control_address_)});
    program->wait_for_output("Startup complete");
}

// A request is a cookie and a bencoded dictionary.
std::string rtpengine::request(const std::vector<std::string>& keys_and_values)
{
    // Every word is preceded by its length, so "command" and "offer" in the first request give "1
    // d7:command5:offere". The cookie goes up with each request.
    std::string text = format("%d d", ++requests_);
    for (const std::string& word : keys_and_values)
        text += format("%zu:%s", word.size(), word.c_str());
    control_.send(control_address_, text + 'e');
    const std::string reply = control_.receive(patience).value_or("");
    // The reply is searched as raw text for the key "result" with the value "ok". No reply at all
    // fails here as well.
    if (!contains(reply, "6:result2:ok"))
        fail("rtpengine refuses the call: " + reply);
    return reply;
}

sockaddr_in rtpengine::join(const udp_peer& talker, const udp_peer& listener)
{
    const auto sdp = [](const udp_peer& party) {
        return test::audio_sdp{.port = party.port(), .payloads = "8"}.text();
    };
    // The offer describes the talker and the answer the listener. The same call-id and from-tag
    // tie the two together.
    request({"command", "offer", "call-id", "1", "from-tag", "a", "sdp", sdp(talker)});
    // The reply to the answer is meant for the side that made the offer, so its audio address is
    // where the talker sends. audio_address() finds it within the undecoded reply.
    return audio_address(request({"command", "answer", "call-id", "1", "from-tag", "a", "to-tag",
                                  "b", "sdp", sdp(listener)}));
}

// Does not wait for the relay to be ready; the rtp_road built on it does. The header declares
// address before program, so the port is known when the command is put together.
bare_relay::bare_relay(const udp_peer& listener)
    : program{"relay",
              {"/proc/self/exe", "relay", std::to_string(port_of(address)),
               std::to_string(listener.port())}}
{}

void run_bare_relay(uint16_t from, uint16_t to)
{
    udp_peer socket{loopback(from)};
    for (;;) {
        // Forwards one way only, to the one port, whoever the sender is.
        if (const auto packet = socket.receive(platform::forever))
            socket.send(loopback(to), *packet);
    }
}

} // namespace gw::bench
