// `start_content_watch`: starts the content-change watcher of the built-in catalogue's API
// once per application, on a thread of the task runner (stopped and joined when the
// application closes). Each new revision drops the cached manifest and sends
// "content-changed" with its topics to the page.
#pragma once

#include "lib/router.h"
#include "remote/content_watch.h"

namespace lib {

// Null, or the address error; a second start after a successful one does nothing.
CommandResult start_content_watch_with(App& app, const remote::ContentWatchOptions& options);
CommandResult start_content_watch(App& app, const Args& args);

}  // namespace lib
