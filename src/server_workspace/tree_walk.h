// The walk of the server folder for an export, and the later open of each file it found.
// Nothing follows a link: every folder is opened beneath its parent's descriptor with
// O_NOFOLLOW, and a file is opened the same way and must still be the regular file (device
// and inode) that the walk saw, so one swapped for a link or another file in between is refused.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"
#include "util/unique_fd.h"

namespace server_workspace {

inline constexpr int kMaxFolderDepth = 64;

// One regular file of the tree, as the walk saw it.
struct FileEntry {
  std::string name;                // relative to the root, "/" between the parts ("\" written as "/")
  std::vector<std::string> parts;  // the same, part by part
  dev_t dev = 0;
  ino_t ino = 0;
  std::uint64_t size = 0;
};

// "Ссылка за пределы стенда не включается в архив: {}" with the name.
util::Error link_refused(std::string_view name);

// Adds the regular files under `dir_fd` (folder `parts` below the root, at `depth`) to `out`
// in the order the system lists them; excluded names are skipped, pipes, sockets and devices
// too, and at the top whatever takes the migration record's name (takes_record_name). Errors:
// a depth above 64 "Слишком глубокая вложенность папок", a link anywhere link_refused with
// its name, an entry name (after "\" becomes "/") with an empty, "." or ".."
// part or a leading "/", and, once the whole tree is walked (depth 0), two files with one entry
// name or a file named like another entry's folder, each with the file's path; or the system's
// text.
util::Status zip_add_dir(int dir_fd, std::vector<std::string>& parts, int depth, std::vector<FileEntry>& out);

// Opens a walked file for reading beneath `root_fd`; link_refused when it is a link now or no
// longer the file the walk saw, else the system's text.
util::Result<util::UniqueFd> open_beneath(int root_fd, const FileEntry& entry);

}  // namespace server_workspace
