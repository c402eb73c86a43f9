// `check_updates`: the update report of the home page from the cached update manifest
// (fetched when the cache has none). Never an error: a fetch failure is inside the report.
#pragma once

#include "lib/router.h"

namespace lib {

CommandResult check_updates(App& app, const Args& args);

}  // namespace lib
