/*
 * Walks the server folder for an export and later reopens each walked file for the archive writer.
 * zip_add_dir recurses through descriptors, pushing onto the shared `parts` stack as it descends
 * and popping it on return, and appends one FileEntry per regular file with its device, inode and
 * size. open_beneath replays an entry's parts from the root descriptor and accepts the file only
 * if it is still the one the walk saw.
 */
#include "server_workspace/tree_walk.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "server_workspace/dir_listing.h"
#include "server_workspace/names.h"
#include "util/unicode.h"

namespace server_workspace {

namespace {

constexpr const char* kTooDeep = "Слишком глубокая вложенность папок";
constexpr const char* kLinkRefused = "Ссылка за пределы стенда не включается в архив: ";
constexpr const char* kBadName = "Имя файла не годится для архива: ";
constexpr const char* kSameName = "Два файла получают в архиве одно имя: ";
constexpr const char* kFileAsFolder = "Имя файла совпадает в архиве с именем папки: ";

// The file's path in the server folder as written on disk ("\" kept), for messages.
std::string disk_path(const FileEntry& entry) {
  std::string path;
  for (const std::string& part : entry.parts) path += (path.empty() ? "" : "/") + part;
  return util::utf8_lossy(path);
}

// "\" becomes "/" on the way into the archive, so a name made of "\" parts could climb out
// of the folder it is unpacked into, or start at the root.
bool safe_entry_name(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  for (std::size_t start = 0;;) {
    // find gives npos after the last "/", and min turns that into the name's end, so the last part
    // is checked too; "a//b" yields an empty part and fails.
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == name.size()) return true;
    start = end + 1;
  }
}

// Two files mapped to one entry name, or a file whose name is another entry's folder, would
// overwrite each other or fail when the archive is unpacked.
util::Status check_names_unique(const std::vector<FileEntry>& entries) {
  std::vector<const FileEntry*> sorted;
  for (const FileEntry& e : entries) sorted.push_back(&e);
  // stable_sort keeps equal names in walk order, so the duplicate reported is the one walked
  // later.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const FileEntry* a, const FileEntry* b) { return a->name < b->name; });
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    const FileEntry& a = *sorted[i - 1];
    const FileEntry& b = *sorted[i];
    if (a.name == b.name) return util::error(util::ErrorKind::Refused, kSameName + disk_path(b));
  }
  // "a" sorts right before the names below "a/" unless names like "a-b" lie between them.
  for (const FileEntry* e : sorted) {
    const std::string folder = e->name + '/';
    // A search is needed instead of looking at the next entry: for "a", "a-b" and "a/x", the
    // search for "a/" lands on "a/x" and refuses "a", because "-" sorts below "/".
    const auto below = std::lower_bound(sorted.begin(), sorted.end(), folder,
                                        [](const FileEntry* x, const std::string& n) { return x->name < n; });
    if (below != sorted.end() && (*below)->name.starts_with(folder))
      return util::error(util::ErrorKind::Refused, kFileAsFolder + disk_path(*e));
  }
  return {};
}

FileEntry file_entry(const std::vector<std::string>& parts, const std::string& name,
                     const struct stat& st) {
  FileEntry entry;
  entry.parts = parts;
  entry.parts.push_back(name);
  for (const std::string& part : entry.parts) {
    if (!entry.name.empty()) entry.name += '/';
    entry.name += part;
  }
  // The replacement comes after the join, so a part "x\y" in folder "d" becomes the entry "d/x/y",
  // which the name check then compares with a real "d/x/y".
  std::replace(entry.name.begin(), entry.name.end(), '\\', '/');
  entry.dev = st.st_dev;
  entry.ino = st.st_ino;
  entry.size = static_cast<std::uint64_t>(st.st_size);
  return entry;
}

}  // namespace

util::Error link_refused(std::string_view name) {
  return util::error(util::ErrorKind::Refused, kLinkRefused + util::utf8_lossy(name));
}

util::Status zip_add_dir(int dir_fd, std::vector<std::string>& parts, int depth,
                         std::vector<FileEntry>& out) {
  if (depth > kMaxFolderDepth) return util::error(util::ErrorKind::Refused, kTooDeep);
  util::Status walked = each_name(dir_fd, [&](const std::string& name) -> util::Status {
    // The record's name is skipped only at depth 0, so a file of that name deeper in the tree is
    // kept.
    if (is_excluded_name(util::utf8_lossy(name)) || (depth == 0 && takes_record_name(name))) return {};
    struct stat st {};
    // Unlike the listing, a name that vanishes between readdir and fstatat fails the whole walk.
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return system_error(errno);
    if (S_ISLNK(st.st_mode)) return link_refused(name);
    if (S_ISDIR(st.st_mode)) {
      util::UniqueFd sub(
          ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      // ELOOP or ENOTDIR mean the entry became a link or stopped being a folder after fstatat,
      // which is refused like a link.
      if (!sub)
        return errno == ELOOP || errno == ENOTDIR ? link_refused(name) : system_error(errno);
      struct stat opened {};
      if (::fstat(sub.get(), &opened) != 0) return system_error(errno);
      if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) return link_refused(name);
      parts.push_back(name);
      util::Status sub_walk = zip_add_dir(sub.get(), parts, depth + 1, out);
      // Popped on every return from the recursion, so `parts` again holds this folder's path for
      // the next name.
      parts.pop_back();
      return sub_walk;
    }
    if (!S_ISREG(st.st_mode)) return {};  // not pipes, sockets, devices
    FileEntry entry = file_entry(parts, name, st);
    if (!safe_entry_name(entry.name))
      return util::error(util::ErrorKind::Refused, kBadName + disk_path(entry));
    out.push_back(std::move(entry));
    return {};
  });
  // Inner calls return after their own folder; only the outermost call holds every entry, so the
  // collision check runs once per walk.
  if (!walked || depth > 0) return walked;
  return check_names_unique(out);
}

util::Result<util::UniqueFd> open_beneath(int root_fd, const FileEntry& entry) {
  util::UniqueFd dir;
  int at = root_fd;
  // Every part but the last is opened as a folder beneath the one before, starting at the root
  // descriptor, so no path is ever resolved as a whole.
  for (std::size_t i = 0; i + 1 < entry.parts.size(); ++i) {
    util::UniqueFd next(
        ::openat(at, entry.parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next)
      return errno == ELOOP || errno == ENOTDIR ? link_refused(entry.parts[i])
                                                : system_error(errno);
    dir = std::move(next);
    at = dir.get();
  }
  const std::string& name = entry.parts.back();
  util::UniqueFd fd(
      ::openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return errno == ELOOP ? link_refused(name) : system_error(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return system_error(errno);
  if (!S_ISREG(st.st_mode) || st.st_dev != entry.dev || st.st_ino != entry.ino)
    return link_refused(name);
  return fd;
}

}  // namespace server_workspace
