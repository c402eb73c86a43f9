#include "lib/account_commands.h"

#include <exception>

#include "account/auth.h"
#include "account/profile_stream.h"
#include "account/session.h"
#include "lib/app.h"

namespace lib {

using util::Json;

namespace {

// A sign-out whose saved session stayed in a locked store (its unlock refused or not
// answered): the player is signed out of this run all the same, as they asked. What the next
// start does depends on whether the service closed the session.
constexpr const char* kSavedKeptClosedText =
    "Вы вышли из аккаунта, но сохранённый вход остался в хранилище паролей: оно не разблокировано. "
    "Сервис этот вход уже закрыл, поэтому при следующем запуске лаунчер в аккаунт не войдёт.";
constexpr const char* kSavedKeptOpenText =
    "Вы вышли из аккаунта, но сохранённый вход остался в хранилище паролей: оно не разблокировано, "
    "а сервис аккаунтов недоступен. При следующем запуске с разблокированным хранилищем лаунчер снова "
    "войдёт в аккаунт — тогда выйдите ещё раз.";

// A blocking part that ended abnormally answers `failed` instead of escaping.
template <class Fn>
CommandResult guarded(const char* failed, Fn&& fn) {
  try {
    return std::forward<Fn>(fn)();
  } catch (const std::exception&) {
    return util::error(util::ErrorKind::Failed, failed);
  }
}

// After entering a signed-in state: the profile-change stream of that generation, on a
// thread the task runner owns (joined when the application closes). A generation that is
// no longer current, or whose stream already runs, starts none.
void signed_in(App& app, std::uint64_t generation) {
  if (!app.env().account().claim_stream(generation)) return;
  app.tasks.start([&app, generation](std::stop_token stop) {
    account::watch_profile_stream(app.env().looks(), generation,
                                  [&app] { (void)app.shell.emit("profile-updated", Json()); }, stop);
  });
}

// The look fetched after a sign-in or restore goes into the account's profile folder.
account::LookSink look_sink(App& app) {
  return [&looks = app.env().looks()](const Json& look, std::uint64_t generation) {
    (void)looks.apply(look, generation);  // a look that cannot be applied comes again
  };
}

}  // namespace

CommandResult account_restore(App& app, const Args&) {
  account::Context& ctx = app.env().account();
  std::uint64_t entered = 0;
  auto restored = guarded("Ошибка восстановления сессии",
                          [&] { return account::restore_session(ctx, look_sink(app), &entered); });
  if (restored && !restored->is_null()) signed_in(app, entered);
  return restored;
}

CommandResult account_auth(App& app, const Args& args) {
  account::Context& ctx = app.env().account();
  const std::string action = args.text("action");
  if (action == "logout") {
    bool closed = false;  // the service closed the session: its saved cookie renews nothing
    auto told = guarded("Ошибка запроса", [&] {
      closed = account::tell_sign_out(ctx).ok();  // telling the service is best effort
      return CommandResult(Json());
    });
    if (!told) return told;
    auto cleared = account::clear_session(ctx, [&app] { (void)app.shell.emit("account-keyring", Json{{"waiting", true}}); });
    app.shell.emit("profile-updated", Json());
    if (cleared || cleared.kind() == util::ErrorKind::Cancelled) return Json();
    return Json{{"savedKept", closed ? kSavedKeptClosedText : kSavedKeptOpenText}};
  }
  std::uint64_t entered = 0;
  auto user = guarded("Ошибка запроса", [&] {
    return account::sign_in(ctx, action, args.text("nickname"), args.text("password"), look_sink(app), &entered);
  });
  if (user) signed_in(app, entered);
  return user;
}

CommandResult account_change_nickname(App& app, const Args& args) {
  return guarded("Ошибка запроса", [&] {
    return account::change_nickname(app.env().account(), args.text("nickname"), args.text("password"));
  });
}

CommandResult account_status(App& app, const Args&) { return account::account_status(app.env().account()); }

}  // namespace lib
