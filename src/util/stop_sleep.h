// A pause that a thread's stop request cuts short.
#pragma once

#include <chrono>
#include <stop_token>

namespace util {

// Sleeps `time` unless a stop is requested first; false on a stop.
bool sleep_unless_stopped(std::stop_token stop, std::chrono::milliseconds time);

}  // namespace util
