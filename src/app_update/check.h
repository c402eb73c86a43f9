// An offered launcher update as the page and the launch see it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "util/json.h"

namespace app_update {

struct UpdateInfo {
  std::string version;
  std::string notes;
  std::optional<std::int64_t> published_at;
};

// {"version", "notes", "publishedAt": seconds or null}, in that order.
util::Json to_json(const UpdateInfo& info);

}  // namespace app_update
