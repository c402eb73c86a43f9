// The launcher's own update check, as the launch task waits for it before every game start.
// Until the self-update channel is built, the check always answers "no update".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "util/result.h"

namespace app_update {

// An offered launcher update.
struct UpdateInfo {
  std::string version;
  std::string notes;
  std::optional<std::int64_t> published_at;
};

// Nothing: no update. Blocks the calling thread for the length of the check.
util::Result<std::optional<UpdateInfo>> check_for_update();

}  // namespace app_update
