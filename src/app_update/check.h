// An offered launcher update as the page and the launch see it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "util/json.h"

namespace app_update {

struct UpdateInfo {
  std::string version;
  std::string notes;
  std::optional<std::int64_t> published_at;
};

// Polled while a check or a download runs; true ends it with `util::cancelled()`.
using Cancelled = std::function<bool()>;

// {"version", "notes", "publishedAt": seconds or null}, in that order.
util::Json to_json(const UpdateInfo& info);

}  // namespace app_update
