// What every audio, input and data device offers: numbered channels that move whole packets.
#pragma once

#include "common/callback.h"
#include "common/voxproto.h"
#include "framework/log.h"
#include "platform/unique_fd.h"

#include <memory>

namespace gw::vox {

// The directions of an open.
inline constexpr int device_records = 1;
inline constexpr int device_plays = 2;

// The events of a poll: a packet can be read, or the channel wants the next one to play.
inline constexpr int device_readable = 1;
inline constexpr int device_writable = 4;

struct media_device;

// The value is the count of samples recorded, or the timestamp of the last packet received.
using device_callback = callback<void(media_device& device, int events, uint32_t value)>;

// Each gives -1 (or null) on failure. An empty slot counts as failure.
struct media_device_ops {
    void (*release)(media_device&);
    // Returns the channel. The format may be null, and like setfmt's is left as the one in effect.
    int (*open)(media_device&, media_fmt* format, uint32_t options, int direction);
    int (*close)(media_device&, int channel);
    int (*setfmt)(media_device&, int channel, media_fmt& format);
    const media_fmt* (*getfmt)(media_device&, int channel);
    int (*write)(media_device&, int channel, byte_view packet);
    // Gives 0 when there is nothing to send.
    int (*read)(media_device&, int channel, byte_span buffer);
    // An empty callback stops the direction.
    int (*poll)(media_device&, int channel, int events, device_callback function);
    // As write, for a packet that is not to be played whole.
    int (*skip)(media_device&, int channel, byte_view packet);
    int (*conference)(media_device&, int channel, int value);
};

struct media_device {
    media_device() = default;
    media_device(const media_device&) = delete;
    media_device& operator=(const media_device&) = delete;

    const media_device_ops* ops = nullptr;
    device_info info;
};

struct media_device_deleter {
    void operator()(media_device* device) const { device->ops->release(*device); }
};

using device_ptr = std::unique_ptr<media_device, media_device_deleter>;

// The rest is for the devices themselves.

// A record that will be freed through its table, as soon as it has one.
template <typename Device>
device_ptr adopt_device(std::unique_ptr<Device> device)
{
    return device_ptr{device.release()};
}

// slot<f> goes into a table where f itself takes the record that extends the table's.
template <auto Function>
struct slot_adapter;

template <typename Result, typename Device, typename... Args, Result (*Function)(Device&, Args...)>
struct slot_adapter<Function> {
    template <typename Base>
    static Result call(Base& device, Args... args)
    {
        return Function(static_cast<Device&>(device), args...);
    }
    template <typename Base>
    using pointer = Result (*)(Base&, Args...);

    template <typename Base>
    constexpr operator pointer<Base>() const
    {
        return &call<Base>;
    }
};

template <auto Function>
inline constexpr slot_adapter<Function> slot{};

// The numbered channels of one device.
template <typename Channel>
class channel_table {
public:
    explicit channel_table(size_t count = 0) : slots_(count) {}

    int size() const { return static_cast<int>(slots_.size()); }
    bool is_open(int number) const { return number >= 0 && number < size() && at(number); }

    // Null, and logged, for a channel that is not open.
    Channel* find(int number) const
    {
        if (is_open(number))
            return at(number).get();
        LOGFAIL();
        return nullptr;
    }

    // Puts the channel into the lowest free slot and returns its number; -1 when all are taken.
    int add(std::unique_ptr<Channel> channel)
    {
        const auto free = std::find(slots_.begin(), slots_.end(), nullptr);
        if (free == slots_.end()) {
            DLOG("max_channels=%d", size());
            LOGFAIL();
            return -1;
        }
        *free = std::move(channel);
        return static_cast<int>(free - slots_.begin());
    }

    void remove(int number) { slots_[static_cast<size_t>(number)].reset(); }

private:
    const std::unique_ptr<Channel>& at(int number) const
    {
        return slots_[static_cast<size_t>(number)];
    }

    std::vector<std::unique_ptr<Channel>> slots_;
};

template <typename Device>
void close_all_channels(Device& device, int (*close)(Device&, int channel))
{
    for (int number = 0; number < device.channels.size(); ++number) {
        if (device.channels.is_open(number))
            close(device, number);
    }
}

struct device_node {
    unique_fd fd;
    std::string path; // the one that opened, or else the last one tried
};

// Opens the prefix with the index behind it. Node 0 may also be the bare prefix.
device_node open_numbered_node(const std::string& prefix, int index, int flags);

} // namespace gw::vox
