/*
 * Answers every update check with no update and never fails.
 */
#include "app_update/check.h"

namespace app_update {

util::Result<std::optional<UpdateInfo>> check_for_update() { return std::optional<UpdateInfo>(); }

}  // namespace app_update
