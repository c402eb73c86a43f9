#include "lib/content_watch_command.h"

namespace lib {

CommandResult start_content_watch_with(App& app, const remote::ContentWatchOptions& options) {
  // The address is checked on every call, so a start that failed can be tried again.
  auto url = remote::content_stream_url(app.env().builtin().api_url);
  if (!url) return std::move(url).take_error();
  if (app.state.content_watch_started.exchange(true)) return util::Json(nullptr);
  remote::ContentWatchSink sink{
      [&app] { app.env().manifest().invalidate(); },
      [&app](const remote::Announcement& topics) { app.shell.emit("content-changed", util::Json(topics)); }};
  app.tasks.start([url = std::move(url).value(), options, sink](std::stop_token stop) {
    remote::run_content_watch(url, options, stop, sink);
  });
  return util::Json(nullptr);
}

CommandResult start_content_watch(App& app, const Args&) {
  return start_content_watch_with(app, remote::ContentWatchOptions::defaults());
}

}  // namespace lib
