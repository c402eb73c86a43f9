// The one road to the account web API: the base address, the CSRF pair, the reading of
// authentication replies and `api_request`, the authenticated call with one token refresh
// after a 401. Every function blocks on the network: call them from worker threads.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/session.h"
#include "net/http.h"
#include "util/json.h"
#include "util/result.h"

namespace account {

inline constexpr const char* kUnreachable = "API недоступен";
inline constexpr const char* kBadReply = "Неверный ответ API";
inline constexpr const char* kSessionChanged = "Сессия изменилась";
inline constexpr const char* kBadAccount = "Некорректный аккаунт";
inline constexpr const char* kTooLarge = "Слишком большой ответ API";

// The most of a reply's decoded body a call reads (the profile stream's events are bounded
// on their own): far above any reply of the service, which are small JSON records.
inline constexpr std::uint64_t kMaxReplyBytes = 1u << 20;

// `api_url` without its trailing "/", when it is https or http to localhost or 127.0.0.1.
util::Result<std::string> api_base_url(Context& ctx);

// The CSRF cookie pair and token for `base`, fetched once and cached.
util::Result<CsrfPair> csrf_pair(Context& ctx, const std::string& base);

// The first "name=value" pair of a cookie `name` that the reply sets, without attributes.
std::optional<std::string> cookie_value(const std::vector<net::Header>& headers, std::string_view name);

// The reply's `message` when it is a string, else the generic request-failed text.
std::string api_error_message(const util::Json& body);

struct AuthReply {
  std::optional<std::string> refresh_cookie;
  util::Json body;
  long status = 0;
};

util::Result<AuthReply> read_refresh_response(const net::Response& response);

// Stores the reply's token, cookie and account in `session` (the caller holds the session
// lock) and answers the account. The reply's refresh cookie replaces the held one; a reply
// without one leaves `cookie_if_unset`. With `expected_id`, an account other than that one
// is refused. Nothing is stored when a check fails.
util::Result<util::Json> apply_auth_response(Session& session, const AuthReply& reply,
                                             std::string cookie_if_unset,
                                             std::optional<std::uint64_t> expected_id = {});

// The Cookie header for a credentialed call: the CSRF pair, then "; " and the refresh pair.
std::string cookie_header(const CsrfPair& csrf, std::string_view refresh_cookie);

// A request carrying the bearer token (and, for every method but GET, the CSRF header and
// cookie) for the sign-in of `generation`. A 401 leads to one token refresh and one retry.
// Answers a reply of status 200 to 299, or the error text.
util::Result<net::Response> api_request(Context& ctx, std::uint64_t generation,
                                        std::string_view method, std::string_view path,
                                        const std::optional<util::Json>& body = std::nullopt,
                                        bool stream = false);

// The same authenticated GET whose successful body is handed to `on_data` piece by piece
// as it arrives (false from it ends the transfer); `cancelled` is polled while it runs. Used
// for the profile stream, on the long client. An unsuccessful reply is read whole, as above.
util::Result<net::Response> api_stream(Context& ctx, std::uint64_t generation, std::string_view path,
                                       const std::function<bool(std::string_view)>& on_data,
                                       const std::function<bool()>& cancelled = {});

// A plain call with the caller's headers, its reply read to at most kMaxReplyBytes decoded
// bytes; a transport failure reads "API недоступен" and a longer reply "Слишком большой
// ответ API" (both network errors), a cancelled request stays cancelled.
util::Result<net::Response> send(const net::ClientConfig& client, std::string_view method,
                                 std::string url, std::vector<net::Header> headers,
                                 std::optional<std::string> body = std::nullopt);

}  // namespace account
