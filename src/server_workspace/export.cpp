#include "server_workspace/export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive/zip_writer.h"
#include "server_workspace/dir_listing.h"
#include "server_workspace/tree_walk.h"
#include "util/digest.h"
#include "util/unicode.h"
#include "util/unique_fd.h"

namespace fs = std::filesystem;

namespace server_workspace {

namespace {

constexpr const char* kNoServerFolder = "Папка сервера пока не создана";
constexpr const char* kDigestFailed = "Не удалось проверить архив";

util::Status fsync_fully(int fd) {
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return system_error(errno);
  return {};
}

// The export's work file: removed on every way out but the rename into place.
class WorkFile {
 public:
  explicit WorkFile(fs::path path) : path_(std::move(path)) {}
  ~WorkFile() {
    if (!placed_) ::unlink(path_.c_str());
  }
  WorkFile(const WorkFile&) = delete;
  WorkFile& operator=(const WorkFile&) = delete;
  const fs::path& path() const { return path_; }
  void placed() { placed_ = true; }

 private:
  fs::path path_;
  bool placed_ = false;
};

// Work files of earlier exports that never ended (the launcher was killed, or an older
// launcher kept them after a failure): only one export runs at a time, so none is in use.
void remove_old_work_files(const fs::path& exports_dir) {
  // Stepped with an error code: a folder that cannot be read to its end ends the sweep, not
  // the export (a range-for's step would throw).
  std::error_code ec;
  for (fs::directory_iterator it(exports_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code type_ec;
    if (name.starts_with("cubrel-local-") && name.ends_with(".zip.partial") && it->is_regular_file(type_ec))
      fs::remove(it->path(), type_ec);
  }
}

// The walked files and then the record, into `out_fd`; the first failure's text.
util::Status write_archive(int out_fd, int root_fd, const std::vector<FileEntry>& entries, const std::string& record,
                           unsigned jobs, std::stop_token stop) {
  std::vector<archive::ZipFile> files;
  files.reserve(entries.size());
  for (const FileEntry& entry : entries) files.push_back({entry.name, entry.size});
  const archive::OpenFile open = [&](std::size_t i) { return open_beneath(root_fd, entries[i]); };
  return archive::write_zip(out_fd, files, open, {{kMigrationName, record}}, jobs, std::move(stop));
}

}  // namespace

std::string migration_record(const util::Json& config, const util::Json& engine, std::string_view created_ns) {
  // nlohmann's plain json keeps objects sorted by key, bytewise.
  nlohmann::json record = {{"config", nlohmann::json::parse(config.dump())},
                           {"created_at_unix_ns", std::string(created_ns)},
                           {"engine", nlohmann::json::parse(engine.dump())},
                           {"format", 1},
                           {"instructions", kMigrationInstructions}};
  return record.dump(2);
}

util::Result<ArchiveInfo> export_server(const ExportInputs& in) {
  std::error_code ec;
  const fs::path root = fs::canonical(in.server_dir, ec);
  if (ec) return util::error(util::ErrorKind::Refused, kNoServerFolder);
  util::UniqueFd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd) return util::error(util::ErrorKind::Refused, kNoServerFolder);

  fs::create_directories(in.exports_dir, ec);
  if (ec) return util::error(util::ErrorKind::Io, ec.message());
  remove_old_work_files(in.exports_dir);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(in.now.time_since_epoch()).count();
  if (ns < 0)
    return util::error(util::ErrorKind::BadInput,
                       "Часы компьютера показывают время раньше 1970 года");
  const std::string ns_text = std::to_string(ns);
  const std::string name = "cubrel-local-" + ns_text + ".zip";
  const fs::path target = in.exports_dir / name;
  const fs::path work_path = in.exports_dir / (name + ".partial");
  util::UniqueFd out(::open(work_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!out) return system_error(errno);
  WorkFile work(work_path);  // ours only once the exclusive creation succeeded

  std::vector<FileEntry> entries;
  std::vector<std::string> parts;
  if (auto walked = zip_add_dir(root_fd.get(), parts, 0, entries); !walked) return std::move(walked).take_error();
  if (in.stop.stop_requested()) return util::cancelled();
  const unsigned jobs = in.jobs ? in.jobs : std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  const std::string record = migration_record(in.config, in.engine, ns_text);
  if (auto written = write_archive(out.get(), root_fd.get(), entries, record, jobs, in.stop); !written)
    return std::move(written).take_error();
  if (auto synced = fsync_fully(out.get()); !synced) return std::move(synced).take_error();

  if (::close(out.release()) != 0) return system_error(errno);
  if (::rename(work.path().c_str(), target.c_str()) != 0) return system_error(errno);
  work.placed();
  const std::optional<std::string> sha = util::sha256_file(target);
  if (!sha) return util::error(util::ErrorKind::Io, kDigestFailed);
  struct stat st{};
  if (::stat(target.c_str(), &st) != 0) return system_error(errno);
  return ArchiveInfo{name, static_cast<std::uint64_t>(st.st_size), *sha};
}

}  // namespace server_workspace
