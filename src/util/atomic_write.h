// Whole-file writes that readers never see half done.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

#include "util/result.h"
#include "util/unique_fd.h"

namespace util {

// The sibling "<name>.partial" that a write goes through.
std::filesystem::path partial_path(const std::filesystem::path& target);

// The partial file `partial`, created afresh and open for writing (mode 0o666 before the
// umask); an invalid descriptor when it cannot be, with errno telling why. Whatever is at
// that name is removed first and never opened: a file a killed run left there may be a
// second name of another launcher's file (a hard link) or a symbolic link to one, and
// writing into it as found would change that file.
UniqueFd create_partial(const std::filesystem::path& partial);

// Writes `bytes` to the partial file and renames it over `target`. Errors read
// "<target>: <system text>". Writers of one target are serialised by a lock per path,
// so two threads never share the partial file at the same time.
Status write_atomic(const std::filesystem::path& target, std::string_view bytes);

// Up to 5 renames, pausing 50, 100, 150, 200 and 250 ms after each failure.
using Sleeper = std::function<void(std::chrono::milliseconds)>;
std::error_code rename_with_retry(const std::filesystem::path& from,
                                  const std::filesystem::path& to, const Sleeper& sleep = {});

// "<path>: <system text>"
std::string file_error(const std::filesystem::path& path, const std::error_code& ec);

}  // namespace util
