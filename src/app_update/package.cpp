#include "app_update/package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "app_update/minisign.h"
#include "archive/unpack.h"
#include "util/atomic_write.h"
#include "util/unique_fd.h"
#include "util/write_all.h"

namespace fs = std::filesystem;
using util::ErrorKind;

namespace app_update {

namespace {

constexpr const char* kPackageName = "package.zip";
constexpr const char* kStagedName = "staged";
constexpr const char* kBackupName = "replaced";

util::Error io(const fs::path& path, const std::error_code& ec) {
  return util::error(ErrorKind::Io, util::file_error(path, ec));
}
std::error_code last_error() { return {errno, std::system_category()}; }

// The install reports nothing: the page shows its own words while it waits.
class Quiet : public progress::Reporter {
 public:
  void report(const progress::ProgressEvent&) override {}
  void log(std::string_view) override {}
  bool is_cancelled() const override { return false; }
};

util::Result<fs::path> fresh_work_folder(const fs::path& program) {
  const fs::path work = program.parent_path() / kWorkFolder;
  std::error_code ec;
  fs::remove_all(work, ec);  // what an earlier, interrupted install left
  if (ec) return io(work, ec);
  if (::mkdir(work.c_str(), 0700) != 0) return io(work, last_error());
  return work;
}

// Streams the package into `target`; the body may not pass `limit` bytes.
util::Status fetch_to(const net::ClientConfig& client, const std::string& url, const fs::path& target,
                      std::uint64_t limit, std::optional<std::uint64_t> expected) {
  util::UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!out) return io(target, last_error());
  std::uint64_t received = 0;
  std::optional<util::Error> failure;
  net::BodySink sink;
  sink.on_head = [&](const net::Response& head) {
    if (head.status != 200) {
      failure = util::error(ErrorKind::Network, "сервер ответил кодом " + std::to_string(head.status));
      return false;
    }
    return true;
  };
  sink.on_data = [&](std::string_view piece) {
    received += piece.size();
    if (received > limit) {
      failure = util::error(ErrorKind::Network, "пакет больше " + std::to_string(limit) + " байт");
      return false;
    }
    if (auto ec = util::write_all(out.get(), piece)) {
      failure = util::error(ErrorKind::Io, ec.message());
      return false;
    }
    return true;
  };
  net::Request request;
  request.url = url;
  auto response = net::stream(client, request, sink);
  if (failure) return std::move(*failure);
  if (!response) return std::move(response).take_error();
  if (response->status != 200)
    return util::error(ErrorKind::Network, "сервер ответил кодом " + std::to_string(response->status));
  if (expected && received != *expected)
    return util::error(ErrorKind::Network, "пакет обрезан: получено " + std::to_string(received) + " из " +
                                               std::to_string(*expected) + " байт");
  if (::fsync(out.get()) != 0) return io(target, last_error());
  return {};
}

// The top-level names of the unpacked package, the program last.
util::Result<std::vector<std::string>> staged_entries(const fs::path& staged) {
  std::vector<std::string> names;
  bool has_program = false;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(staged, ec)) {
    const std::string name = entry.path().filename().string();
    if (name == kWorkFolder) return util::error(ErrorKind::BadInput, "в пакете недопустимый файл " + name);
    if (name == kProgramEntry) {
      if (!entry.is_regular_file() || entry.is_symlink())
        return util::error(ErrorKind::BadInput, "в пакете «cubrel» — не файл программы");
      has_program = true;
      continue;
    }
    names.push_back(name);
  }
  if (ec) return io(staged, ec);
  if (!has_program) return util::error(ErrorKind::BadInput, "в пакете нет программы «cubrel»");
  names.emplace_back(kProgramEntry);
  return names;
}

void sync_folder(const fs::path& folder) {
  util::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

// One finished move: where the new entry went and where the old one waits.
struct Moved {
  fs::path target;
  std::optional<fs::path> kept;
};

// Keeps the entry that `target` names at `kept`: a file as a second link, so that the
// program's name never stops naming a working program; a folder moved aside. Nothing when
// there is no such entry.
util::Result<std::optional<fs::path>> keep_old(const fs::path& target, const fs::path& kept) {
  std::error_code ec;
  const fs::file_type type = fs::symlink_status(target, ec).type();
  if (type == fs::file_type::not_found) return std::optional<fs::path>();
  if (type != fs::file_type::directory && ::link(target.c_str(), kept.c_str()) == 0) return std::optional(kept);
  fs::rename(target, kept, ec);
  if (ec) return io(target, ec);
  return std::optional(kept);
}

void put_back(const std::vector<Moved>& done) {
  for (auto it = done.rbegin(); it != done.rend(); ++it) {
    std::error_code ec;
    if (it->kept) fs::rename(*it->kept, it->target, ec);
    else fs::remove_all(it->target, ec);
  }
}

}  // namespace

Package::Package(Package&& other) noexcept : work_(std::move(other.work_)), file_(std::move(other.file_)) {
  other.work_.clear();
}

Package::~Package() {
  if (work_.empty()) return;
  std::error_code ec;
  fs::remove_all(work_, ec);
}

util::Result<Package> download_package(const DownloadRequest& request) {
  const Release& release = *request.release;
  auto key = minisign::read_public_key(request.public_key);
  if (!key) return std::move(key).take_error();
  auto signature = minisign::read_signature(release.signature);
  if (!signature) return std::move(signature).take_error();
  if (signature->key_id != key->key_id)
    return util::error(ErrorKind::BadInput, "пакет подписан другим ключом");

  auto work = fresh_work_folder(request.program);
  if (!work) return std::move(work).take_error();
  Package package(*work, *work / kPackageName);  // removes the folder on every failure below
  const fs::path partial = util::partial_path(package.file());
  const std::uint64_t limit = release.size ? *release.size : kMaxPackageBytes;
  if (auto fetched = fetch_to(request.client, release.url, partial, limit, release.size); !fetched) return std::move(fetched).take_error();
  if (auto verified = minisign::verify_file(*key, *signature, partial); !verified) return std::move(verified).take_error();
  std::error_code ec;
  fs::rename(partial, package.file(), ec);
  if (ec) return io(package.file(), ec);
  return package;
}

util::Status install_package(const Package& package, const fs::path& program) {
  const fs::path staged = package.work() / kStagedName;
  Quiet quiet;
  if (auto unpacked = archive::unpack_archive(package.file(), staged, quiet); !unpacked) return unpacked;
  auto names = staged_entries(staged);
  if (!names) return std::move(names).take_error();
  const fs::path staged_program = staged / kProgramEntry;
  if (::chmod(staged_program.c_str(), 0755) != 0) return io(staged_program, last_error());

  const fs::path folder = program.parent_path();
  const fs::path backup = package.work() / kBackupName;
  std::error_code ec;
  fs::create_directory(backup, ec);
  if (ec) return io(backup, ec);
  std::vector<Moved> done;
  for (const std::string& name : *names) {
    const fs::path target = name == kProgramEntry ? program : folder / name;
    Moved move{target, std::nullopt};
    if (auto kept = keep_old(target, backup / name); !kept) {
      put_back(done);
      return std::move(kept).take_error();
    } else {
      move.kept = *kept;
    }
    fs::rename(staged / name, target, ec);
    if (ec) {
      const std::error_code failed = ec;
      if (move.kept) fs::rename(*move.kept, target, ec);
      put_back(done);
      return io(target, failed);
    }
    done.push_back(std::move(move));
  }
  sync_folder(folder);
  return {};
}

}  // namespace app_update
