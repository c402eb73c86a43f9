#include "account/commands.h"

#include <exception>

#include "account/auth.h"

namespace account {

using util::Json;

namespace {

// A blocking part that ended abnormally answers `failed` instead of escaping.
template <class Fn>
lib::CommandResult guarded(const char* failed, Fn&& fn) {
  try {
    return std::forward<Fn>(fn)();
  } catch (const std::exception&) {
    return util::error(failed);
  }
}

// After entering a signed-in state: where the profile-change stream of that generation starts.
void signed_in(lib::App&, std::uint64_t) {}

}  // namespace

lib::CommandResult account_restore(lib::App& app, const lib::Args&) {
  auto restored = guarded("Ошибка восстановления сессии", [] { return restore_session(context()); });
  if (restored && !restored->is_null()) signed_in(app, context().generation());
  return restored;
}

lib::CommandResult account_auth(lib::App& app, const lib::Args& args) {
  const std::string action = args.text("action");
  if (action == "logout") {
    auto told = guarded("Ошибка запроса", [] {
      (void)tell_sign_out(context());  // telling the service is best effort
      return lib::CommandResult(Json());
    });
    if (!told) return told;
    clear_session(context());
    app.shell.emit("profile-updated", Json());
    return Json();
  }
  auto user = guarded("Ошибка запроса", [&] {
    return sign_in(context(), action, args.text("nickname"), args.text("password"));
  });
  if (user) signed_in(app, context().generation());
  return user;
}

lib::CommandResult account_change_nickname(lib::App&, const lib::Args& args) {
  return guarded("Ошибка запроса", [&] {
    return change_nickname(context(), args.text("nickname"), args.text("password"));
  });
}

lib::CommandResult account_status(lib::App&, const lib::Args&) {
  return account::account_status(context());
}

}  // namespace account
