/*
 * Every /api request goes through handle, which serves a queued scripted reply first, otherwise
 * waits at a held route's gate, and then runs dispatch under the mutex. Dispatch tries routes in a
 * fixed order. The CSRF token, manifest and texture routes need nothing. Every other non-GET
 * request needs matching CSRF header and cookie. Login, register, refresh and sign-out come before
 * the bearer check. The remaining routes need a live access token and fall through the profile
 * routes to the nickname change. One mutex guards all state, including what the profile part uses.
 */
#include "support/fake_account_api.h"

#include <iostream>

#include "util/read_file.h"
#include "util/record_json.h"

namespace testkit {

using util::Json;

namespace {

// Every refusal has this shape: a JSON object with one "message" string, sent with the given
// status.
Reply message(int status, const std::string& text) { return Reply::json(Json{{"message", text}}, status); }

// Keys scripted_ and held_ by method and full path, e.g. "GET /api/auth/me"; methods that take a
// path below /api prepend "/api" themselves.
std::string route_key(const std::string& method, const std::string& path) {
  return method + " " + path;
}

}  // namespace

// Walks the Cookie header one ';'-separated pair at a time, dropping leading spaces. The name must
// be followed directly by '=', so "csrf_tokenX=1" does not match "csrf_token". E.g. "a=1;
// csrf_token=x" answers "x" for csrf_token, and "csrf_token=" answers an empty string. A missing
// header or cookie answers nullopt.
std::optional<std::string> request_cookie(const Request& request, const std::string& name) {
  auto header = request.header("cookie");
  if (!header) return std::nullopt;
  std::string_view rest = *header;
  while (!rest.empty()) {
    auto end = rest.find(';');
    std::string_view pair = rest.substr(0, end);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=')
      return std::string(pair.substr(name.size() + 1));
    // The last pair had no ';' after it.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// Routes all four methods under /api to handle, the control route to control_look, and the profile
// stream. The stream's opener first serves a scripted reply queued for its GET, so a test can make
// the stream fail to open. Otherwise it answers an empty text reply for a live bearer token and a
// 401 for anything else.
FakeAccountApi::FakeAccountApi() {
  for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
    // One connection per request: the service then stops at once, with no keep-alive
    // connection of a client thread to wait out.
    service_.route(method, "/api/*",
                   [this](const Request& r) { return handle(r).header("Connection", "close"); });
  }
  // The control route bypasses handle and dispatch, so it needs neither a CSRF token nor a bearer
  // token.
  service_.route("POST", "/control/look", [this](const Request& r) { return control_look(r); });
  profile_stream_ = service_.stream("/api/profile/stream", [this](const Request& r) {
    std::lock_guard lock(mutex_);
    if (auto it = scripted_.find("GET /api/profile/stream"); it != scripted_.end() && !it->second.empty()) {
      Reply next = std::move(it->second.front());
      it->second.pop_front();
      return next;
    }
    return bearer(r) ? Reply::text("") : message(401, "Требуется вход");
  });
}

// Shares next_id_ with registration through the API, so ids from both paths never collide; on a
// fresh object the first user gets id 1.
std::uint64_t FakeAccountApi::add_user(const std::string& nickname, const std::string& password) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_id_++;
  users_[id] = User{id, nickname, password, false};
  return id;
}

// Answers the same JSON shape the auth replies embed, or nullopt for an unknown id.
std::optional<Json> FakeAccountApi::user(std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  auto it = users_.find(id);
  if (it == users_.end()) return std::nullopt;
  return user_json(it->second);
}

void FakeAccountApi::expire_access_tokens() {
  std::lock_guard lock(mutex_);
  // Access tokens simply leave the map, so bearer finds nothing and protected routes answer 401,
  // while refresh tokens stay valid for the refresh path.
  access_.clear();
}

void FakeAccountApi::revoke_refresh_tokens() {
  std::lock_guard lock(mutex_);
  refresh_.clear();
}

void FakeAccountApi::set_issue_refresh_cookie(bool on) {
  std::lock_guard lock(mutex_);
  issue_refresh_cookie_ = on;
}

std::set<std::string> FakeAccountApi::live_refresh_tokens() const {
  std::lock_guard lock(mutex_);
  std::set<std::string> out;
  for (const auto& [token, id] : refresh_) out.insert(token);
  return out;
}

// Appends, so two calls queue in call order. Each request consumes one reply before any gate, CSRF
// or auth check.
void FakeAccountApi::script_next(const std::string& method, const std::string& path,
                                 std::vector<Reply> replies) {
  std::lock_guard lock(mutex_);
  auto& queue = scripted_[route_key(method, "/api" + path)];
  for (auto& r : replies) queue.push_back(std::move(r));
}

// Replaces any gate already set for the route. Release only removes the entry, so a request that
// already copied the gate still waits on it.
void FakeAccountApi::hold(const std::string& method, const std::string& path,
                          std::shared_ptr<Gate> gate) {
  std::lock_guard lock(mutex_);
  held_[route_key(method, "/api" + path)] = std::move(gate);
}

void FakeAccountApi::release(const std::string& method, const std::string& path) {
  std::lock_guard lock(mutex_);
  held_.erase(route_key(method, "/api" + path));
}

void FakeAccountApi::set_manifest(Json manifest) {
  std::lock_guard lock(mutex_);
  manifest_ = std::move(manifest);
}

// Filters the service's log by exact path under /api; an empty path answers every logged request.
std::vector<Request> FakeAccountApi::requests(const std::string& path) const {
  std::vector<Request> out;
  for (auto& r : service_.requests()) {
    if (path.empty() || r.path == "/api" + path) out.push_back(std::move(r));
  }
  return out;
}

Reply FakeAccountApi::handle(const Request& request) {
  std::shared_ptr<Gate> gate;
  {
    std::lock_guard lock(mutex_);
    const std::string key = route_key(request.method, request.path);
    if (auto it = scripted_.find(key); it != scripted_.end() && !it->second.empty()) {
      Reply next = std::move(it->second.front());
      it->second.pop_front();
      return next;
    }
    // The gate is copied out so the lock is not held while waiting; dispatch then sees the state
    // as it is after the wait.
    if (auto it = held_.find(key); it != held_.end()) gate = it->second;
  }
  // Waiting here (not in the reply) lets the state change while the request is held.
  if (gate) gate->wait();
  std::lock_guard lock(mutex_);
  return dispatch(request);
}

Json FakeAccountApi::user_json(const User& u) const {
  // nicknameChangedAt is a fixed timestamp once the nickname has changed, and JSON null before
  // that.
  return Json{{"id", u.id}, {"nickname", u.nickname},
              {"nicknameChangedAt", u.nickname_changed ? Json("2025-01-01T00:00:00Z") : Json()}};
}

// Needs the exact prefix "Bearer " (7 characters, hence substr(7)), and the token must still be in
// access_. Callers hold mutex_.
std::optional<std::uint64_t> FakeAccountApi::bearer(const Request& request) const {
  auto header = request.header("authorization");
  if (!header || !header->starts_with("Bearer ")) return std::nullopt;
  auto it = access_.find(header->substr(7));
  if (it == access_.end()) return std::nullopt;
  return it->second;
}

// Double-submit check: header and cookie must both be present and equal, and the token must have
// come from the csrf-token route. Tokens are never removed, so one token serves any number of
// requests.
bool FakeAccountApi::csrf_ok(const Request& request) const {
  auto header = request.header("x-csrf-token");
  auto cookie = request_cookie(request, "csrf_token");
  return header && cookie && *header == *cookie && csrf_tokens_.count(*header);
}

// One counter numbers both tokens, e.g. the third issue gives at-3 and rt-3. The CSRF route draws
// from the same counter, so the numbers skip. With the refresh cookie off, no refresh token is
// stored at all.
Reply FakeAccountApi::auth_reply(std::uint64_t user_id, int status) {
  const std::string n = std::to_string(next_token_++);
  const std::string access = "at-" + n, refresh = "rt-" + n;
  access_[access] = user_id;
  Reply reply = Reply::json(
      Json{{"data", {{"accessToken", access}, {"user", user_json(users_.at(user_id))}}}}, status);
  if (issue_refresh_cookie_) {
    refresh_[refresh] = user_id;
    reply.header("Set-Cookie", "refresh_token=" + refresh + "; Path=/api/auth; HttpOnly; SameSite=Strict");
  }
  return reply;
}

Reply FakeAccountApi::dispatch(const Request& r) {
  const std::string& path = r.path;
  // These three GET routes come before the CSRF and bearer checks, so they answer without a
  // session.
  if (r.method == "GET" && path == "/api/auth/csrf-token") {
    const std::string token = "csrf-" + std::to_string(next_token_++);
    csrf_tokens_.insert(token);
    return Reply::json(Json{{"csrfToken", token}})
        .header("Set-Cookie", "csrf_token=" + token + "; Path=/; SameSite=Strict");
  }
  if (r.method == "GET" && path == "/api/launcher/manifest") return Reply::json(manifest_);
  if (r.method == "GET" && path.starts_with("/api/textures/")) {
    auto it = textures_.find(path.substr(14));
    if (it == textures_.end()) return message(404, "Нет такой текстуры");
    return Reply::bytes(it->second);
  }
  if (r.method != "GET" && !csrf_ok(r)) return message(403, "Неверный CSRF токен");

  // Missing fields read as empty strings. Register refuses a taken nickname with 409 and answers
  // 201. Login looks for an exact nickname and password pair.
  if (r.method == "POST" && (path == "/api/auth/login" || path == "/api/auth/register")) {
    const Json body = r.json();
    const std::string nickname = body.value("nickname", "");
    const std::string password = body.value("password", "");
    if (path == "/api/auth/register") {
      for (const auto& [id, u] : users_) {
        if (u.nickname == nickname) return message(409, "Этот ник уже занят");
      }
      const std::uint64_t id = next_id_++;
      users_[id] = User{id, nickname, password, false};
      return auth_reply(id, 201);
    }
    for (const auto& [id, u] : users_) {
      if (u.nickname == nickname && u.password == password) return auth_reply(id);
    }
    return message(401, "Неверный ник или пароль");
  }
  // A missing cookie and an unknown or already used token both answer 401.
  if (r.method == "POST" && path == "/api/auth/refresh") {
    auto token = request_cookie(r, "refresh_token");
    auto it = token ? refresh_.find(*token) : refresh_.end();
    if (it == refresh_.end()) return message(401, "Сессия истекла");
    const std::uint64_t id = it->second;
    refresh_.erase(it);  // rotation: each refresh token works once
    return auth_reply(id);
  }
  // Sign-out always succeeds and expires the cookie, even with no or an unknown refresh token; the
  // access token stays live.
  if (r.method == "DELETE" && path == "/api/auth/session") {
    if (auto token = request_cookie(r, "refresh_token")) refresh_.erase(*token);
    return Reply::json(Json{{"data", nullptr}})
        .header("Set-Cookie", "refresh_token=; Path=/api/auth; Max-Age=0");
  }

  auto id = bearer(r);
  if (!id) return message(401, "Требуется вход");
  User& u = users_.at(*id);
  if (r.method == "GET" && path == "/api/auth/me") return Reply::json(Json{{"data", user_json(u)}});
  // Profile routes answer here when they match; otherwise they yield nullopt and matching goes on.
  if (auto reply = profile_route(r, *id)) return *reply;
  // The password is checked before the once-only rule, so a wrong password answers 403 even after
  // a change.
  if (r.method == "POST" && path == "/api/auth/nickname") {
    const Json body = r.json();
    if (body.value("password", "") != u.password) return message(403, "Неверный пароль");
    if (u.nickname_changed) return message(409, "Ник можно сменить только один раз");
    u.nickname = body.value("nickname", "");
    u.nickname_changed = true;
    return Reply::json(Json{{"data", user_json(u)}});
  }
  return message(404, "Не найдено");
}

// A flag that needs a value but comes last falls to the unknown-argument branch. Users are added
// in argument order. A later --manifest replaces an earlier one.
bool apply_arguments(FakeAccountApi& api, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--user" && i + 1 < argc) {
      const std::string spec = argv[++i];
      // Splits on the first colon, so a password may contain colons, and an empty nickname or
      // password is accepted.
      const auto colon = spec.find(':');
      if (colon == std::string::npos) {
        std::cerr << "--user wants NICK:PASSWORD\n";
        return false;
      }
      api.add_user(spec.substr(0, colon), spec.substr(colon + 1));
    } else if (arg == "--manifest" && i + 1 < argc) {
      auto text = util::read_file(argv[++i]);
      // A read error is carried into the same Result, so both kinds of failure print through one
      // path.
      auto value = text ? util::parse_strict(*text) : util::Result<Json>(std::move(text).take_error());
      if (!value) {
        std::cerr << value.error() << "\n";
        return false;
      }
      api.set_manifest(*value);
    } else {
      std::cerr << "unknown argument " << arg << "\n";
      return false;
    }
  }
  return true;
}

}  // namespace testkit
