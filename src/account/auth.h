// Moving between signed out and signed in: sign-in, registration, sign-out, restore of the
// saved session at start, and the nickname change. These are the blocking parts of the
// account commands: they run on the blocking pool, never on the GTK main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "account/session.h"
#include "util/json.h"
#include "util/result.h"

namespace account {

// What is done with the account's look after a sign-in or restore: handed the reply's
// `data` and the generation it belongs to. Empty: the look is fetched and dropped.
using LookSink = std::function<void(const util::Json& look, std::uint64_t generation)>;

// "login" or "register": answers the Account. Any other action: "Неизвестное действие".
// `entered` (when given) receives the generation the sign-in entered, read under the
// session lock in the same step.
util::Result<util::Json> sign_in(Context& ctx, std::string_view action, const std::string& nickname,
                                 const std::string& password, const LookSink& look = {},
                                 std::uint64_t* entered = nullptr);

// Tells the service about a sign-out: ok once the service has closed the session (it
// answered 2xx, or 401: it no longer knew it), so the saved cookie renews nothing any more.
util::Status tell_sign_out(Context& ctx);

// Clears the session on the launcher's side and deletes the saved item; `asking` hears when
// the delete asks the player to unlock the store. The session is cleared whatever happens;
// the error says that the saved item stays in the store.
util::Status clear_session(Context& ctx, const std::function<void()>& asking = {});

// Renews the saved session: the Account, or null when there is no usable saved session.
// `entered` as for `sign_in`; untouched when nothing was restored.
util::Result<util::Json> restore_session(Context& ctx, const LookSink& look = {},
                                         std::uint64_t* entered = nullptr);

// The nickname change, confirmed by the password: answers the new Account.
util::Result<util::Json> change_nickname(Context& ctx, const std::string& nickname,
                                         const std::string& password);

// GET "/profile/look" for `generation`, handed to `look` when the reply is JSON.
void fetch_look(Context& ctx, std::uint64_t generation, const LookSink& look);

}  // namespace account
