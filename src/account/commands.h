// The page's account commands. Each runs on the runtime's blocking pool (the table's kind)
// against the process's account context.
#pragma once

#include "lib/router.h"

namespace account {

// {} → the Account, or null when there is no usable saved session.
lib::CommandResult account_restore(lib::App& app, const lib::Args& args);
// {action, nickname, password} → the Account ("login", "register") or null ("logout").
lib::CommandResult account_auth(lib::App& app, const lib::Args& args);
// {nickname, password} → the new Account.
lib::CommandResult account_change_nickname(lib::App& app, const lib::Args& args);
// {} → a copy of the signed-in Account, or null.
lib::CommandResult account_status(lib::App& app, const lib::Args& args);

}  // namespace account
