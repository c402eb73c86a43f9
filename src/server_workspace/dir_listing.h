// Reading the server's folders entry by entry, the way the listing and the export need it.
#pragma once

#include <functional>
#include <string>

#include "util/result.h"

namespace server_workspace {

// An input/output failure with the system's text for `err`.
util::Error system_error(int err);

// Calls `visit` with each name in the open folder `dir_fd` but "." and "..", in the order the
// system lists them; the first failure, of the listing or of `visit`, ends it. `dir_fd` stays
// open.
util::Status each_name(int dir_fd, const std::function<util::Status(const std::string&)>& visit);

}  // namespace server_workspace
