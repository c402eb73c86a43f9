// Hands a folder, a file or a web link to the desktop: the file manager, the file's default
// application, the default browser. On Linux this is GIO's default handler for a URI, asked
// in-process (no child program of ours, no command line to quote); macOS's opener is the
// program below, run with "--" and the target.
// Blocking while the handler is found and started; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace platform {

inline constexpr std::string_view kMacOpener = "/usr/bin/open";

// The name this build's opener gives in its failure texts.
inline constexpr std::string_view kOpener = "GIO";

// A "file://" URI for an absolute path, with every byte that needs it percent-encoded.
util::Result<std::string> file_uri(const std::filesystem::path& absolute);

// Opens `uri` with the desktop's default handler for its scheme or file type. The error
// names the opener and carries its own text.
util::Status open_uri(const std::string& uri);

}  // namespace platform
