// The task events sent to the page: "progress", "log" and "task-done".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/shell.h"
#include "util/json.h"
#include "util/result.h"

namespace progress {

struct ProgressEvent {
  std::string stage;  // "minecraft", "assets", "java", "prepare", "install" or "launch"
  std::string title;
  std::string detail;
  std::optional<double> fraction;  // share of the step done; nothing while its length is open

  static ProgressEvent from_strs(std::string_view stage, std::string_view title,
                                 std::string_view detail, std::optional<double> fraction) {
    return {std::string(stage), std::string(title), std::string(detail), fraction};
  }
};

// A fraction that is infinite or not a number is written as null.
util::Json to_json(const ProgressEvent& event);

// One "log" event; source is "launcher" or "game".
void emit_log(util::Shell& shell, std::string_view source, std::string_view line);

// One "task-done" event {kind, ok, error, error_kind}: kind is "setup" or "play"; on failure
// error is the outcome's sentence and error_kind its util::kind_name, both "" on success.
void emit_task_done(util::Shell& shell, std::string_view kind, const util::Status& outcome);

}  // namespace progress
