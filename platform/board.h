// The board: its device nodes and driver requests, and the three acts that change the whole
// machine. Every call reports failure as the system call would, with errno set.
#pragma once

#include "platform/unique_fd.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>

namespace gw::platform {

// open(2) for a device node. The descriptor is then polled, read and written directly.
unique_fd open_device(std::string_view path, int flags);

// ioctl(2) with a pointer to `argument`, which the driver may change; without one when it is empty.
int device_request(int fd, uint32_t request, std::span<uint8_t> argument = {});

// The same for an argument of 32-bit words.
int device_request_words(int fd, uint32_t request, std::span<uint32_t> words);

// The same for one word that the caller does not need back.
int device_request_word(int fd, uint32_t request, uint32_t word);

// ioctl(2) with the value itself in place of a pointer.
int device_request_value(int fd, uint32_t request, uint32_t value);

// Starts /sbin/reboot and does not wait for it.
int reboot();

int set_wall_clock(std::chrono::sys_seconds time);

// Moves the process to SCHED_RR.
int set_realtime_priority(int priority);

// What the calls above run on: the hardware, boardsim, or a test's double.
class board {
public:
    virtual ~board() = default;
    virtual unique_fd open(std::string_view path, int flags) = 0;
    virtual int request(int fd, uint32_t code, std::span<uint8_t> argument) = 0;
    // Only real hardware tells a value from a pointer to it.
    virtual int request_value(int fd, uint32_t code, uint32_t value);
    virtual int reboot() = 0;
    virtual int set_wall_clock(std::chrono::sys_seconds time) = 0;
    virtual int set_realtime_priority(int priority) = 0;
};

board& real_board();
board& simulated_board();

// Null restores the choice by GATEWAY_ROOT.
void set_board(board* replacement);

} // namespace gw::platform
