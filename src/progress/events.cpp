/*
 * Turns task progress, log lines and task outcomes into JSON payloads and sends them through the
 * shell as the page's "progress", "log" and "task-done" events.
 */
#include "progress/events.h"

#include <cmath>

namespace progress {

using util::Json;

Json to_json(const ProgressEvent& e) {
  Json fraction = nullptr;
  // A missing fraction, NaN or an infinity stays null, since JSON has no number for the last two.
  if (e.fraction && std::isfinite(*e.fraction)) fraction = *e.fraction;
  return Json{{"stage", e.stage}, {"title", e.title}, {"detail", e.detail}, {"fraction", fraction}};
}

void emit_log(util::Shell& shell, std::string_view source, std::string_view line) {
  shell.emit("log", Json{{"source", source}, {"line", line}});
}

void emit_task_done(util::Shell& shell, std::string_view kind, const util::Status& outcome) {
  const bool ok = outcome.ok();
  shell.emit("task-done", Json{{"kind", kind},
                               {"ok", ok},
                               {"error", ok ? "" : outcome.error()},
                               {"error_kind", ok ? "" : util::kind_name(outcome.kind())}});
}

}  // namespace progress
