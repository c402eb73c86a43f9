#include "shell/gtk_shell.h"

#include <string>

namespace shell {

bool GtkShell::emit(std::string_view event, const util::Json& payload) {
  return dispatcher_.post([this, event = std::string(event), payload] {
    if (bridge_) bridge_->emit(event, payload);
  });
}

bool GtkShell::window(util::WindowOp op) {
  std::optional<bool> done =
      dispatcher_.call<bool>([this, op] { return window_ != nullptr && window_->run(op); });
  return done.value_or(false);
}

std::optional<bool> GtkShell::is_visible() {
  std::optional<std::optional<bool>> answer = dispatcher_.call<std::optional<bool>>(
      [this]() -> std::optional<bool> { return window_ ? window_->visible() : std::nullopt; });
  return answer.value_or(std::nullopt);
}

}  // namespace shell
