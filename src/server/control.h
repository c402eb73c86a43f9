// Talking to the running server through its console input: one command line, and the stop
// that asks the server to save and exit, with a watchdog that kills it after a deadline.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string_view>

#include "server/runtime.h"
#include "util/result.h"
#include "util/threads.h"

namespace server {

using util::ThreadStarter;

// Trims the text, drops every leading "/" and writes it with one LF to the server's input.
// Nothing left: nothing sent. Errors: "Команда — одна строка", "Сервер не запущен",
// "Консоль сервера: {}" with the system's text.
// A server that does not read its input gets at most kConsoleWriteWait for the line. A line
// of at most PIPE_BUF bytes goes in one write or not at all; of a longer one, the part the
// wait left goes before the next line.
util::Status send_server_line(ServerRuntime& runtime, std::string_view text);
inline constexpr std::chrono::milliseconds kConsoleWriteWait{2000};

inline constexpr std::chrono::seconds kStopDeadline{20};

// The page's stop: with a server recorded, the phase becomes stopping (no console line makes
// it running again), "stop" is sent and a watchdog (on `start_thread`) kills this run when it
// is still there after `deadline`; the status then tells of the kill (`last_killed`).
void stop_server(const std::shared_ptr<ServerRuntime>& runtime, const ThreadStarter& start_thread,
                 std::chrono::milliseconds deadline = kStopDeadline);

}  // namespace server
