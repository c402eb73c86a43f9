/*
 * Implements the account API calls: checking the base address, fetching and caching the CSRF pair,
 * picking cookies out of replies, storing auth replies in the session, and the authenticated
 * request loop. `authenticated` reads the bearer token under the session lock and adds the CSRF
 * header and cookie for methods other than GET. It sends the request whole through `send` or
 * streamed through `send_streamed`, and on a first 401 calls `refresh_token` and retries once. In
 * this file the session inside `Context` is read and written only under its session lock. A
 * generation taken before a network call is checked again after it, so a sign-in or sign-out in
 * between makes the result refused rather than applied. Saved-session writes are taken as a ticket
 * inside the lock and run after it is released.
 */
#include "account/api.h"

#include <strings.h>

#include "net/address_rule.h"
#include "util/record_json.h"

namespace account {

using util::Json;
using util::member;

namespace {

// The fallback for an error reply whose body has no string `message`, including a body that
// `parse_or_null` could not parse.
constexpr const char* kRequestFailed = "Не удалось выполнить запрос. Проверьте подключение.";

// A body that is not strict JSON becomes a null Json rather than an error, so the error path goes
// on without a parse failure of its own.
Json parse_or_null(const std::string& body) {
  auto parsed = util::parse_strict(body);
  return parsed ? std::move(parsed).value() : Json();
}

// A positive integer that fits 64 bits.
std::optional<std::uint64_t> account_id(const Json& user) {
  const Json* id = member(user, "id");
  if (!id) return std::nullopt;
  // An unsigned id is taken as is; a signed one must be positive before the cast, so ids 0 and -1
  // both fall through to nullopt.
  if (id->is_number_unsigned() && id->get<std::uint64_t>() > 0) return id->get<std::uint64_t>();
  if (id->is_number_integer() && id->get<std::int64_t>() > 0)
    return static_cast<std::uint64_t>(id->get<std::int64_t>());
  return std::nullopt;
}

// One token refresh after `token` got a 401. Success means: retry (renewed here or by
// another thread meanwhile).
util::Status refresh_token(Context& ctx, const std::string& token) {
  // Serialises refreshes: when several threads get a 401 for the same token, the first refreshes
  // and the rest find the token changed and simply retry.
  std::lock_guard refresh(ctx.refresh_lock());
  auto base = api_base_url(ctx);
  if (!base) return std::move(base).take_error();

  std::string refresh_cookie;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock = ctx.lock_session_guard();
    // A user id of 0 means no account is signed in, so there is nothing to refresh.
    if (ctx.user_id() == 0) return util::error(util::ErrorKind::Refused, "Войдите в аккаунт");
    // The held token differs from the one that got the 401, so another thread has already renewed
    // it; the empty status tells the caller to retry.
    if (ctx.session_locked().access_token != token) return {};
    refresh_cookie = ctx.session_locked().refresh_cookie;
    // Taken so that a sign-in or sign-out during the refresh request can be detected before its
    // reply is stored.
    generation = ctx.generation();
  }
  auto csrf = csrf_pair(ctx, *base);
  if (!csrf) return std::move(csrf).take_error();
  auto sent = send(ctx.client(false), "POST", *base + "/auth/refresh",
                   {{"X-CSRF-Token", csrf->token}, {"Cookie", cookie_header(*csrf, refresh_cookie)}});
  if (!sent) return std::move(sent).take_error();
  auto reply = read_refresh_response(*sent);
  if (!reply) return std::move(reply).take_error();

  SavedSession::Ticket ticket;
  {
    std::lock_guard lock = ctx.lock_session_guard();
    // The session changed while the refresh was in flight; its reply belongs to a session no
    // longer held and must not overwrite the new one.
    if (ctx.generation() != generation)
      return util::error(util::ErrorKind::Refused, kSessionChanged);
    Session& session = ctx.session_locked();
    // Passing the held cookie keeps it when the reply does not rotate it, and the current user id
    // refuses a reply for a different account.
    auto applied = apply_auth_response(session, *reply, session.refresh_cookie, ctx.user_id());
    if (!applied) return std::move(applied).take_error();
    // The store write is captured under the lock but run after it is released, so saving never
    // holds the session lock.
    ticket = ctx.saved().save_ticket(session.refresh_cookie);
  }
  ctx.saved().run(ticket);
  return {};
}

}  // namespace

util::Result<std::string> api_base_url(Context& ctx) {
  std::string base = ctx.api_url();
  while (!base.empty() && base.back() == '/') base.pop_back();
  auto parsed = net::parse_url(base);
  if (!parsed) return util::error(util::ErrorKind::BadInput, "Некорректный адрес API");
  // The rule in net decides which schemes and hosts pass; anything it rejects is refused with the
  // HTTPS message.
  if (!net::is_allowed_service_url(*parsed))
    return util::error(util::ErrorKind::Refused, "API должен использовать HTTPS");
  return base;
}

namespace {

// A request that got no answer: a cancel stays a cancel, anything else is "API недоступен".
util::Error unreachable(util::Error failure) {
  // A cancel is kept so callers can tell it apart from an outage; every other failure loses the
  // transport's own text and becomes kUnreachable.
  if (failure.kind == util::ErrorKind::Cancelled) return failure;
  return util::error(util::ErrorKind::Network, kUnreachable);
}

}  // namespace

util::Result<net::Response> send(const net::ClientConfig& client, std::string_view method,
                                 std::string url, std::vector<net::Header> headers,
                                 std::optional<std::string> body) {
  net::Request request;
  request.method = std::string(method);
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.body = std::move(body);
  auto response = net::fetch(client, request, kMaxReplyBytes);
  // The fetch reports a breached size cap as a specific error text. It must be matched before the
  // next line, which would otherwise turn it into kUnreachable.
  if (!response && response.error() == net::body_cap_text(kMaxReplyBytes))
    return util::error(util::ErrorKind::Network, kTooLarge);
  if (!response) return unreachable(std::move(response).take_error());
  return response;
}

util::Result<CsrfPair> csrf_pair(Context& ctx, const std::string& base) {
  // The pair is cached per base address, so only the first call for a base costs a request.
  if (auto cached = ctx.cached_csrf(base)) return *cached;
  auto sent = send(ctx.client(false), "GET", base + "/auth/csrf-token", {});
  if (!sent) return std::move(sent).take_error();
  auto cookie = cookie_value(sent->headers, "csrf_token");
  // Both halves are required: the cookie pair goes in the Cookie header, and the body's token goes
  // in X-CSRF-Token.
  if (!cookie) return util::error(util::ErrorKind::Network, "API не выдал CSRF cookie");
  auto body = util::parse_strict(sent->body);
  if (!body) return util::error(util::ErrorKind::Network, kBadReply);
  const Json* token = member(*body, "csrfToken");
  if (!token || !token->is_string())
    return util::error(util::ErrorKind::Network, "API не выдал CSRF токен");
  CsrfPair pair{*cookie, token->get<std::string>()};
  // Stored only after both halves were found, so a failed fetch is never cached.
  ctx.store_csrf(base, pair);
  return pair;
}

std::optional<std::string> cookie_value(const std::vector<net::Header>& headers,
                                        std::string_view name) {
  for (const net::Header& h : headers) {
    // The length test comes first, so a longer header name that merely begins with "set-cookie"
    // (such as "Set-Cookie2") is skipped.
    if (h.name.size() != 10 || strncasecmp(h.name.c_str(), "set-cookie", 10) != 0) continue;
    std::string_view value = h.value;
    bool visible = true;
    // Any byte outside tab and printable ASCII skips the whole header rather than being trimmed
    // away.
    for (unsigned char c : value) visible &= (c == '\t' || (c >= 0x20 && c < 0x7f));
    if (!visible) continue;
    // Attributes after the first ';' are dropped; with no ';', find gives npos and the whole value
    // is kept.
    value = value.substr(0, value.find(';'));
    // With name "csrf_token", "csrf_token=a" matches and is returned whole, ready for a Cookie
    // header; "csrf_tokenX=a" fails because the byte after the name is not '='.
    if (value.size() > name.size() && value.starts_with(name) && value[name.size()] == '=')
      return std::string(value);
  }
  return std::nullopt;
}

std::string api_error_message(const Json& body) {
  const Json* message = member(body, "message");
  if (message && message->is_string()) return message->get<std::string>();
  return kRequestFailed;
}

util::Result<AuthReply> read_refresh_response(const net::Response& response) {
  AuthReply reply;
  // A missing refresh cookie is not an error here; `apply_auth_response` decides what to keep.
  reply.refresh_cookie = cookie_value(response.headers, "refresh_token");
  reply.status = response.status;
  auto body = util::parse_strict(response.body);
  // A body that is not strict JSON fails the read, whatever the status.
  if (!body) return util::error(util::ErrorKind::Network, kBadReply);
  reply.body = std::move(body).value();
  return reply;
}

util::Result<Json> apply_auth_response(Session& session, const AuthReply& reply,
                                       std::string cookie_if_unset,
                                       std::optional<std::uint64_t> expected_id) {
  if (reply.status < 200 || reply.status > 299)
    return util::error(util::ErrorKind::Refused, api_error_message(reply.body));
  const Json* data = member(reply.body, "data");
  const Json* token = data ? member(*data, "accessToken") : nullptr;
  if (!token || !token->is_string())
    return util::error(util::ErrorKind::Network, "API не выдал токен");
  const Json* user = member(*data, "user");
  if (!user || !user->is_object()) return util::error(util::ErrorKind::Network, kBadAccount);
  const auto id = account_id(*user);
  // The id must be a positive integer and, when `expected_id` is given, equal to it.
  if (!id || (expected_id && *id != *expected_id))
    return util::error(util::ErrorKind::Network, kBadAccount);
  // Writes start only after every check has passed, so a refused reply leaves the session
  // untouched.
  session.access_token = token->get<std::string>();
  session.refresh_cookie = reply.refresh_cookie ? *reply.refresh_cookie : std::move(cookie_if_unset);
  session.user = *user;
  return *user;
}

std::string cookie_header(const CsrfPair& csrf, std::string_view refresh_cookie) {
  return csrf.cookie + "; " + std::string(refresh_cookie);
}

namespace {

// What a streamed call hands over; null for a call that reads its body whole.
struct StreamTarget {
  // Both point at the caller's functions, so those must outlive the call; `api_stream` points them
  // at its own parameters.
  const std::function<bool(std::string_view)>* on_data = nullptr;
  const std::function<bool()>* cancelled = nullptr;
};

// One try: a successful body goes to the target as it arrives; any other is collected.
util::Result<net::Response> send_streamed(const net::ClientConfig& client, net::Request request,
                                          const StreamTarget& target) {
  constexpr std::size_t kMaxErrorBody = 64 * 1024;
  if (target.cancelled) request.cancelled = *target.cancelled;
  bool success = false;
  std::string error_body;
  net::BodySink sink;
  sink.on_head = [&](const net::Response& head) {
    // The status is known from the head before any body arrives, so each piece is routed by it.
    success = head.status >= 200 && head.status <= 299;
    return true;
  };
  sink.on_data = [&](std::string_view piece) {
    if (success) return (*target.on_data)(piece);
    // The error body is capped at 64 KiB: only the remaining room is appended, and min keeps it
    // from underflowing. Holding 65000 bytes, a 2000-byte piece adds 536, and returning false ends
    // the transfer.
    error_body.append(piece.substr(0, kMaxErrorBody - std::min(kMaxErrorBody, error_body.size())));
    return error_body.size() < kMaxErrorBody;
  };
  auto response = net::stream(client, request, sink);
  if (!response) return unreachable(std::move(response).take_error());
  // For an unsuccessful reply the collected bytes become the body, so callers read its message
  // just as they do after `send`.
  if (!success) response->body = std::move(error_body);
  return response;
}

util::Result<net::Response> authenticated(Context& ctx, std::uint64_t generation, std::string_view method,
                                          std::string_view path, const std::optional<Json>& body,
                                          bool stream, const StreamTarget* target) {
  auto base = api_base_url(ctx);
  if (!base) return std::move(base).take_error();
  // The loop runs at most twice: after one refresh, first_try is false, so a second 401 falls
  // through to the error at the end.
  for (bool first_try = true;; first_try = false) {
    std::string token;
    {
      std::lock_guard lock = ctx.lock_session_guard();
      // Checked on every round, so a retry after a refresh never goes out under a different
      // sign-in.
      if (ctx.user_id() == 0 || ctx.generation() != generation)
        return util::error(util::ErrorKind::Refused, kSessionChanged);
      token = ctx.session_locked().access_token;
    }
    std::vector<net::Header> headers{{"Authorization", "Bearer " + token}};
    if (method != "GET") {
      auto csrf = csrf_pair(ctx, *base);
      if (!csrf) return std::move(csrf).take_error();
      headers.push_back({"X-CSRF-Token", csrf->token});
      // Here the Cookie header carries only the CSRF pair; only the refresh call adds the refresh
      // cookie.
      headers.push_back({"Cookie", csrf->cookie});
    }
    std::optional<std::string> payload;
    if (body) {
      payload = body->dump();
      headers.push_back({"Content-Type", "application/json"});
    }
    net::Request request;
    request.method = std::string(method);
    request.url = *base + std::string(path);
    request.headers = std::move(headers);
    request.body = std::move(payload);
    auto sent = target ? send_streamed(ctx.client(stream), std::move(request), *target)
                       : send(ctx.client(stream), request.method, request.url, request.headers, request.body);
    if (!sent) return std::move(sent).take_error();
    if (sent->status >= 200 && sent->status <= 299) return sent;
    if (sent->status == 401 && first_try) {
      // A refresh with the token that got the 401; its success, including another thread's earlier
      // renewal, leads to the retry.
      if (auto renewed = refresh_token(ctx, token); !renewed) return std::move(renewed).take_error();
      continue;
    }
    // Any other non-2xx status, including a 401 on the retry, is refused with the service's
    // message.
    return util::error(util::ErrorKind::Refused, api_error_message(parse_or_null(sent->body)));
  }
}

}  // namespace

util::Result<net::Response> api_request(Context& ctx, std::uint64_t generation,
                                        std::string_view method, std::string_view path,
                                        const std::optional<Json>& body, bool stream) {
  return authenticated(ctx, generation, method, path, body, stream, nullptr);
}

util::Result<net::Response> api_stream(Context& ctx, std::uint64_t generation, std::string_view path,
                                       const std::function<bool(std::string_view)>& on_data,
                                       const std::function<bool()>& cancelled) {
  // An empty `cancelled` is passed as null, so `send_streamed` never installs an empty function as
  // the request's cancel check.
  const StreamTarget target{&on_data, cancelled ? &cancelled : nullptr};
  return authenticated(ctx, generation, "GET", path, std::nullopt, true, &target);
}

}  // namespace account
