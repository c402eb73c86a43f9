#include "lib/account_commands.h"

#include <exception>

#include "account/auth.h"
#include "account/session.h"
#include "lib/app.h"

namespace lib {

using util::Json;

namespace {

// A blocking part that ended abnormally answers `failed` instead of escaping.
template <class Fn>
CommandResult guarded(const char* failed, Fn&& fn) {
  try {
    return std::forward<Fn>(fn)();
  } catch (const std::exception&) {
    return util::error(failed);
  }
}

// After entering a signed-in state: where the profile-change stream of that generation starts.
void signed_in(App&, std::uint64_t) {}

}  // namespace

CommandResult account_restore(App& app, const Args&) {
  account::Context& ctx = app.env().account();
  auto restored = guarded("Ошибка восстановления сессии", [&] { return account::restore_session(ctx); });
  if (restored && !restored->is_null()) signed_in(app, ctx.generation());
  return restored;
}

CommandResult account_auth(App& app, const Args& args) {
  account::Context& ctx = app.env().account();
  const std::string action = args.text("action");
  if (action == "logout") {
    auto told = guarded("Ошибка запроса", [&] {
      (void)account::tell_sign_out(ctx);  // telling the service is best effort
      return CommandResult(Json());
    });
    if (!told) return told;
    account::clear_session(ctx);
    app.shell.emit("profile-updated", Json());
    return Json();
  }
  auto user = guarded("Ошибка запроса", [&] {
    return account::sign_in(ctx, action, args.text("nickname"), args.text("password"));
  });
  if (user) signed_in(app, ctx.generation());
  return user;
}

CommandResult account_change_nickname(App& app, const Args& args) {
  return guarded("Ошибка запроса", [&] {
    return account::change_nickname(app.env().account(), args.text("nickname"), args.text("password"));
  });
}

CommandResult account_status(App& app, const Args&) { return account::account_status(app.env().account()); }

}  // namespace lib
