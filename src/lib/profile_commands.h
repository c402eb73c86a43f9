// The profile commands: `get_profile`, `save_profile`, `save_skin`, `set_skin_model`,
// `save_cape` and `clear_profile_file`. Signed in, each change goes to the account API and
// the look it answers is written locally; signed out, the shared profile folder is changed
// directly. Each call takes the signed-in user (and generation) once and keeps to it.
#pragma once

#include "lib/router.h"

namespace lib {

CommandResult get_profile(App& app, const Args& args);
CommandResult save_profile(App& app, const Args& args);
CommandResult save_skin(App& app, const Args& args);
CommandResult set_skin_model(App& app, const Args& args);
CommandResult save_cape(App& app, const Args& args);
CommandResult clear_profile_file(App& app, const Args& args);

}  // namespace lib
