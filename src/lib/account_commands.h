// The account commands of the page: `account_restore`, `account_auth`,
// `account_change_nickname` and `account_status`, on the application's account context.
#pragma once

#include "lib/router.h"

namespace lib {

CommandResult account_restore(App& app, const Args& args);
CommandResult account_auth(App& app, const Args& args);
CommandResult account_change_nickname(App& app, const Args& args);
CommandResult account_status(App& app, const Args& args);

}  // namespace lib
