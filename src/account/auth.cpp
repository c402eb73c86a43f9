/*
 * Runs sign-in, session restore, sign-out and nickname change on top of the API helpers. Sign-in
 * and restore send credentials or a saved refresh cookie with the CSRF pair. They then store the
 * reply in the session under the session lock, enter the account with `ctx.enter`, and take a
 * saved-session ticket that runs once the lock is released. Each then fetches the look for the
 * generation it entered. Restore and nickname change take the generation before their requests and
 * drop or refuse the result if it has moved. `clear_session` empties the session and enters
 * account 0.
 */
#include "account/auth.h"

#include "account/api.h"
#include "account/nickname.h"
#include "util/record_json.h"

namespace account {

using util::Json;

namespace {

// Passwords longer than this many bytes are refused before any request is made.
constexpr size_t kMaxPassword = 72;

struct Credentials {
  std::string base;
  CsrfPair csrf;
};

util::Result<Credentials> credentials(Context& ctx) {
  auto base = api_base_url(ctx);
  if (!base) return std::move(base).take_error();
  auto csrf = csrf_pair(ctx, *base);
  if (!csrf) return std::move(csrf).take_error();
  return Credentials{std::move(base).value(), std::move(csrf).value()};
}

// The CSRF pair alone, or with "; " and the held refresh pair.
std::string sign_in_cookie(Context& ctx, const CsrfPair& csrf) {
  // The refresh cookie is copied out through `with_session`, so it is read under the session's own
  // access.
  const std::string refresh = ctx.with_session([](const Session& s) { return s.refresh_cookie; });
  // A held refresh pair goes along with sign-in and sign-out; without one, only the CSRF pair is
  // sent.
  return refresh.empty() ? csrf.cookie : cookie_header(csrf, refresh);
}

std::uint64_t id_of(const Json& user) {
  // Called only on users that `apply_auth_response` accepted, so the id has already been checked
  // to be a positive integer.
  const Json& id = user.at("id");
  return id.is_number_unsigned() ? id.get<std::uint64_t>()
                                 : static_cast<std::uint64_t>(id.get<std::int64_t>());
}

}  // namespace

void fetch_look(Context& ctx, std::uint64_t generation, const LookSink& look) {
  auto reply = api_request(ctx, generation, "GET", "/profile/look");
  // A failed request or unparsable body returns without calling `look` at all.
  if (!reply) return;
  auto body = util::parse_strict(reply->body);
  if (!body) return;
  Json data;
  // When the reply has no "data", `look` still receives a null Json.
  if (body->is_object() && body->contains("data")) data = (*body)["data"];
  if (look) look(data, generation);
}

util::Result<Json> sign_in(Context& ctx, std::string_view action, const std::string& nickname,
                           const std::string& password, const LookSink& look, std::uint64_t* entered) {
  // Only these two actions are accepted, because the action becomes part of the request path.
  if (action != "login" && action != "register")
    return util::error(util::ErrorKind::BadInput, "Неизвестное действие");
  auto creds = credentials(ctx);
  if (!creds) return std::move(creds).take_error();
  const Json body{{"nickname", nickname}, {"password", password}};
  auto sent = send(ctx.client(false), "POST", creds->base + "/auth/" + std::string(action),
                   {{"X-CSRF-Token", creds->csrf.token},
                    {"Cookie", sign_in_cookie(ctx, creds->csrf)},
                    {"Content-Type", "application/json"}},
                   body.dump());
  if (!sent) return std::move(sent).take_error();
  auto reply = read_refresh_response(*sent);
  if (!reply) return std::move(reply).take_error();

  SavedSession::Ticket ticket;
  Json user;
  std::uint64_t now = 0;
  {
    std::lock_guard lock = ctx.lock_session_guard();
    Session& session = ctx.session_locked();
    // A reply without a refresh cookie leaves none: the previous account's must not stay.
    auto applied = apply_auth_response(session, *reply, std::string());
    if (!applied) return std::move(applied).take_error();
    user = std::move(applied).value();
    // The previous account's look is cleared so it cannot show under the new sign-in.
    session.last_look.clear();
    ctx.enter(id_of(user));
    // The generation read right after `enter` is this sign-in's; it is reported through `entered`
    // and used for the look.
    now = ctx.generation();
    ticket = ctx.saved().save_ticket(session.refresh_cookie);
  }
  ctx.saved().run(ticket);
  if (entered) *entered = now;
  // The look of this sign-in's own generation: a later one's folder is not this one's.
  fetch_look(ctx, now, look);
  return user;
}

util::Status tell_sign_out(Context& ctx) {
  auto creds = credentials(ctx);
  if (!creds) return std::move(creds).take_error();
  auto sent = send(ctx.client(false), "DELETE", creds->base + "/auth/session",
                   {{"X-CSRF-Token", creds->csrf.token}, {"Cookie", sign_in_cookie(ctx, creds->csrf)}});
  if (!sent) return std::move(sent).take_error();
  // A 401 means the service no longer knows the session, which is treated as already signed out.
  if ((sent->status >= 200 && sent->status < 300) || sent->status == 401) return {};
  return util::error(util::ErrorKind::Network, "сервис ответил кодом " + std::to_string(sent->status));
}

util::Status clear_session(Context& ctx, const std::function<void()>& asking) {
  SavedSession::Ticket ticket;
  {
    std::lock_guard lock = ctx.lock_session_guard();
    ctx.session_locked() = Session{};
    // Entering account 0 moves the generation on, so calls still in flight for the old session are
    // refused when they return.
    ctx.enter(0);
    ticket = ctx.saved().delete_ticket();
  }
  // A delete handed over to a store call in flight runs after it; this caller does not wait.
  return ctx.saved().run(ticket, asking).value_or(util::Status());
}

util::Result<Json> restore_session(Context& ctx, const LookSink& look, std::uint64_t* entered) {
  // Taken before the store is read, so a sign-in during the restore makes it give up instead of
  // overwriting.
  const std::uint64_t generation = ctx.generation();
  auto saved = ctx.saved().read();
  // No saved session is not an error: the answer is a null Json, meaning nobody is signed in.
  if (!saved) return Json();
  auto creds = credentials(ctx);
  if (!creds) return std::move(creds).take_error();
  auto sent = send(ctx.client(false), "POST", creds->base + "/auth/refresh",
                   {{"X-CSRF-Token", creds->csrf.token}, {"Cookie", cookie_header(creds->csrf, *saved)}});
  if (!sent) return std::move(sent).take_error();
  if (sent->status == 401) {
    // The service no longer knows the session. A sign-in meanwhile owns the item now.
    SavedSession::Ticket ticket;
    {
      std::lock_guard lock = ctx.lock_session_guard();
      if (ctx.generation() != generation) return Json();
      ticket = ctx.saved().delete_ticket();
    }
    ctx.saved().run(ticket);
    return Json();
  }
  auto reply = read_refresh_response(*sent);
  if (!reply) return std::move(reply).take_error();

  SavedSession::Ticket ticket;
  Json user;
  std::uint64_t now = 0;
  {
    std::lock_guard lock = ctx.lock_session_guard();
    if (ctx.generation() != generation) return Json();
    Session& session = ctx.session_locked();
    // Without a rotated cookie the one just used stays valid: keep it, not the held one.
    auto applied = apply_auth_response(session, *reply, *saved);
    if (!applied) return std::move(applied).take_error();
    user = std::move(applied).value();
    ctx.enter(id_of(user));
    now = ctx.generation();
    ticket = ctx.saved().save_ticket(session.refresh_cookie);
  }
  ctx.saved().run(ticket);
  if (entered) *entered = now;
  // The look of this sign-in's own generation: a later one's folder is not this one's.
  fetch_look(ctx, now, look);
  return user;
}

util::Result<Json> change_nickname(Context& ctx, const std::string& nickname,
                                   const std::string& password) {
  if (auto ok = validate_nickname(nickname); !ok) return std::move(ok).take_error();
  // An empty password or one over kMaxPassword bytes is refused with the same prompt.
  if (password.empty() || password.size() > kMaxPassword)
    return util::error(util::ErrorKind::BadInput, "Введите пароль");

  const std::uint64_t generation = ctx.generation();
  auto reply = api_request(ctx, generation, "POST", "/auth/nickname",
                           Json{{"nickname", nickname}, {"password", password}});
  if (!reply) return std::move(reply).take_error();
  auto body = util::parse_strict(reply->body);
  if (!body) return util::error(util::ErrorKind::Network, kBadReply);
  Json data;
  if (body->is_object() && body->contains("data")) data = (*body)["data"];

  // The lock is held to the end, so the checks and the update of the user happen together.
  std::lock_guard lock = ctx.lock_session_guard();
  // The parser keeps non-negative integers unsigned: a negative or fractional id never matches.
  const Json* id = data.is_object() && data.contains("id") ? &data["id"] : nullptr;
  const bool same_account = id && id->is_number_unsigned() && id->get<std::uint64_t>() == ctx.user_id();
  if (ctx.generation() != generation || !same_account)
    return util::error(util::ErrorKind::Refused, "Сессия изменилась. Войдите повторно");
  // The reply's nickname is validated again; a missing or invalid one is refused and the session
  // is left unchanged.
  const Json* name = data.contains("nickname") ? &data["nickname"] : nullptr;
  const std::string new_name = name && name->is_string() ? name->get<std::string>() : std::string();
  if (auto ok = validate_nickname(new_name); !ok) return std::move(ok).take_error();
  ctx.session_locked().user = data;
  return data;
}

}  // namespace account
