// The whole-state answer the page draws its screens from (command `snapshot`). Reads the
// settings, the current catalogue and the installed builds afresh; changes nothing. Runs as
// one runtime task; takes the game lock and the readiness-cache lock one after the other.
#pragma once

#include <filesystem>
#include <stop_token>

#include "brand/brand.h"
#include "lib/app.h"
#include "lib/router.h"
#include "lib/settings.h"
#include "util/json.h"

namespace lib {

// `closing` (the launcher's end) stops a readiness check that is still running.
util::Json build_snapshot(AppState& state, const std::filesystem::path& data, const Settings& settings,
                          const brand::Brand& catalogue, std::stop_token closing = {});

CommandResult snapshot(App& app, const Args& args);

}  // namespace lib
