// Writing a zip archive into an open file.
//
// Every entry is deflated at level 6 with the fixed time 1980-01-01 00:00:00 and the mode
// 0o100644. Files are compressed on several threads at once ahead of the writer (raw deflate,
// handed to libzip as already compressed data), within a bounded window of memory; a large
// file is streamed through libzip's own deflate instead. The writer and the caller's `open`
// run on the calling thread and on the compressing threads; all of them have ended when
// `write_zip` answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"
#include "util/unique_fd.h"

namespace archive {

// A file to store: its name in the archive and its size as the caller saw it (which decides
// whether it is compressed ahead or streamed).
struct ZipFile {
  std::string name;
  std::uint64_t size = 0;
};

// An entry whose bytes are at hand; stored after the files, its name in UTF-8.
struct ZipBytes {
  std::string name;
  std::string_view bytes;
};

// Opens `files[index]` for reading; called once per file, from any of the writer's threads.
using OpenFile = std::function<util::Result<util::UniqueFd>(std::size_t index)>;

// Writes the files (names stored as they are, libzip guessing their encoding) and then the
// entries at hand into `out_fd`, which is truncated first. `jobs` compressing threads (at
// least one). The first failure's text: `open`'s error, the system's or the zip writer's;
// "Отменено" once `stop` asks.
util::Status write_zip(int out_fd, const std::vector<ZipFile>& files, const OpenFile& open,
                       const std::vector<ZipBytes>& at_hand, unsigned jobs, std::stop_token stop = {});

}  // namespace archive
