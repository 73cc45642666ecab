// How the cost of a packet grows with its listeners. A group of portwarden's has only 16 places, so
// this stands in for portwarden and sigagent, and fills all 19 units of vox.
#include "bench/gateway.h"
#include "bench/measurements.h"
#include "bench/rtp_road.h"
#include "common/voxproto.h"

#include <deque>

namespace gw::bench {
namespace {

// Must ascend, since members are only ever added. With the talker, 18 listeners make 19 units.
constexpr size_t listener_counts[] = {1, 2, 4, 9, 18};
constexpr int rounds = 10;

// Gateways and units frame their messages alike.
void send_message(const unique_fd& connection, std::string_view payload)
{
    // A length of two bytes, low byte first, and then the text: "group=0" goes out as 7, 0 and its
    // seven characters. The payload may have at most vox_max_request bytes.
    std::array<uint8_t, sizeof(uint16_t) + vox_max_request> message;
    byte_writer out{message};
    out.le16(static_cast<uint16_t>(payload.size()));
    out.text(payload);
    send_all(connection, text_of(out.written()));
}

// Returns where vox takes the channel's RTP.
sockaddr_in open_channel(const unique_fd& session, const sockaddr_in& remote)
{
    std::array<uint8_t, vox_max_request> buffer{};
    byte_writer request{buffer};
    request.u8(static_cast<uint8_t>(vox_message::open_channel));
    encode_channel_info(
        {.channel_id = 1, .mode = channel_sends | channel_receives, .remote_rtp = remote}, request);
    send_message(session, text_of(request.written()));

    // The buffer is used again for the reply, as the request has been sent. A failed recv gives -1
    // and is read as an empty reply.
    const ssize_t length = ::recv(session.get(), buffer.data(), buffer.size(), 0);
    byte_reader reply{byte_view{buffer}.first(static_cast<size_t>(std::max<ssize_t>(length, 0)))};
    // The reply begins with its own length, which is not needed here.
    reply.skip(sizeof(uint16_t));
    channel_info opened;
    // The order matters: the type is read first, then the channel's fields, and only then can
    // local_rtp be looked at.
    if (vox_message{reply.u8()} != vox_message::channel_opened ||
        decode_channel_info(reply, opened) < 0 || !opened.local_rtp)
        fail("vox opens no channel");
    return *opened.local_rtp;
}

// A call on a line of group 0.
struct member {
    member(size_t line, const char* state)
        : session{connect_to(format("/tmp/vox%zu", line))},
          unit{connect_to(format("/tmp/.vox_cli%zu", line + 1))}, entry{open_channel(
                                                                      session, media.address())}
    {
        const std::string gateway = format("protocal_sock=/tmp/vox%zu", line);
        // Each command is a message of its own, and the state that makes the member talk or listen
        // comes last.
        for (const char* command : {"group=0", "type=SFCLI", "codec=alaw", gateway.c_str(), state})
            send_message(unit, command);
    }

    // Declared in the order of use: opening the channel for entry needs the address of media and a
    // connected session.
    udp_peer media;
    unique_fd session;
    unique_fd unit;
    sockaddr_in entry;
};

} // namespace

int measure_listeners()
{
    const media_gateway box;
    const member talker{0, "opt=READ"};
    // A deque leaves its elements in place as it grows, so the pointers in listeners stay valid. A
    // vector would move them.
    std::deque<member> members;
    std::vector<udp_peer*> listeners;

    print_heading("One RTP packet to every listener of a group");
    for (const size_t count : listener_counts) {
        while (members.size() < count)
            listeners.push_back(&members.emplace_back(members.size() + 1, "opt=WRITE").media);
        // A new road for each count. Its constructor returns only when a packet has reached every
        // listener, those just added included.
        rtp_road road{*box.vox, talker.media, talker.entry, listeners};
        for (int round = 0; round < rounds; ++round)
            road.measure_round();
        std::printf("  %2zu listening: delay to the last %6.1f us, CPU %6.1f us\n", count,
                    road.delay().count(), road.cpu().count());
    }
    return EXIT_SUCCESS;
}

} // namespace gw::bench
