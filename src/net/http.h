// The blocking HTTP client every module uses: libcurl with one reused handle per calling
// thread (so connections are kept), no system proxy, only the headers the caller names.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace net {

// How one kind of client behaves; each caller keeps its own as a constant.
struct ClientConfig {
  std::optional<std::string> user_agent;      // none: no User-Agent header
  std::chrono::milliseconds connect_timeout{15000};
  // Each wait (for the answer, for more of its body) fails after this long without one
  // byte arriving; a slow but living transfer never does. 0: wait for ever.
  std::chrono::milliseconds idle_timeout{0};
  // Cap on the whole request, name resolution and connection included: every request that
  // waits for one answer states one. 0: none (long-lived streams and big file downloads,
  // which keep the idle rule only).
  std::chrono::milliseconds total_timeout{0};
  bool follow_redirects = false;              // at most 10 when on
  bool gzip = true;                           // ask for and decode gzip answers
  // The owner's close: once stop is requested, every transfer of this client ends (within
  // 100 ms) as `util::cancelled()`.
  std::stop_token stop;
  // The clock of the idle rule, read on the transfer's thread; none: the steady clock. Tests
  // step one by hand so that a silence of seconds takes no time.
  std::function<std::chrono::steady_clock::time_point()> idle_clock;
};

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method = "GET";  // GET, POST, PUT, DELETE
  std::string url;
  std::vector<Header> headers;
  std::optional<std::string> body;  // sent as is; a POST without one sends an empty body
  // Polled while the transfer runs (every 100 ms); true aborts it with `util::cancelled()`.
  std::function<bool()> cancelled;
};

struct Response {
  long status = 0;
  std::vector<Header> headers;  // of the final answer, in order
  std::string body;             // empty when the body was streamed

  std::optional<std::string> header(std::string_view name) const;  // first, any letter case
  std::vector<std::string> header_values(std::string_view name) const;
  bool is_error_status() const { return status >= 400 && status <= 599; }
};

inline constexpr std::uint64_t kNoLimit = UINT64_MAX;

// Sends the request and reads the whole (decoded) body. A failed transfer is of kind
// Network with one short Russian sentence (`transfer_error_text`, `idle_error_text`); a
// body over `max_body` bytes once decoded (so neither an endless nor a compressed bomb reply
// is held whole; what arrives on the wire may exceed it only by what gzip can add to a body
// that size) is of kind BadInput, "ответ больше <max_body> байт", and so is a header value
// that cannot be sent; a cancel answers `util::cancelled()`.
util::Result<Response> fetch(const ClientConfig& config, const Request& request,
                             std::uint64_t max_body = kNoLimit);

// Sends the request and hands the body over piece by piece. `on_head` sees the status and
// headers before any body piece; returning false from either callback ends the transfer,
// which then answers what was received so far (not an error).
struct BodySink {
  std::function<bool(const Response& head)> on_head;
  std::function<bool(std::string_view piece)> on_data;
};
util::Result<Response> stream(const ClientConfig& config, const Request& request,
                              const BodySink& sink);

// The sentence of a failure below HTTP, by libcurl's code (CURLcode): "Сервер не найден",
// "Ответ сервера оборвался", ...; codes without a sentence of their own read as a network
// failure with the code.
std::string transfer_error_text(int curl_code);

// The sentence of a body over its cap: "ответ больше <max_body> байт".
std::string body_cap_text(std::uint64_t max_body);

// The sentence of a wait that saw no byte for `idle`.
std::string idle_error_text(std::chrono::milliseconds idle);

// True when the text could go into a header without splitting it (no CR, LF or NUL).
bool is_safe_header_value(std::string_view value);

}  // namespace net
