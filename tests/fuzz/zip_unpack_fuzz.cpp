// Arbitrary bytes as a Horizon build archive: the raw central-directory walk over memory,
// then the checked unpack of the same bytes into a scratch staging folder. Whatever the
// input, nothing may appear outside the staging folder and nothing inside it may be a link.
// Archives declaring more than 16 MiB are only checked, not written, to keep runs fast.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "archive/unpack.h"
#include "archive/zip_directory.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMaxWritten = 16u << 20;

class QuietReporter : public progress::Reporter {
 public:
  void report(const progress::ProgressEvent&) override {}
  void log(std::string_view) override {}
  bool is_cancelled() const override { return false; }
};

const fs::path& scratch() {
  static const fs::path root = [] {
    std::string tmpl = (fs::temp_directory_path() / "zip-unpack-fuzz-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    return fs::path(tmpl);
  }();
  return root;
}

void check_nothing_escaped(const fs::path& root, const fs::path& staging) {
  for (const auto& entry : fs::directory_iterator(root)) {
    if (entry.path() != staging) __builtin_trap();
  }
  if (!fs::exists(staging)) return;
  for (const auto& entry : fs::recursive_directory_iterator(staging)) {
    if (entry.is_symlink()) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The walk on its own, with the entry count it must find taken from the first two bytes.
  const std::uint64_t expected = size >= 2 ? (data[0] | (data[1] << 8)) : 0;
  (void)archive::read_stored_names(
      size,
      [&](std::uint64_t at, void* out, std::size_t n) {
        if (at > size || n > size - at) return false;
        std::memcpy(out, data + at, n);
        return true;
      },
      expected);

  const int fd = ::memfd_create("archive", MFD_CLOEXEC);
  if (fd < 0) return 0;
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) {
      ::close(fd);
      return 0;
    }
    done += static_cast<std::size_t>(n);
  }
  const fs::path archive = "/proc/self/fd/" + std::to_string(fd);
  const fs::path staging = scratch() / "staging";
  auto checked = archive::check_archive(archive);
  if (checked) {
    std::uint64_t declared = 0;
    for (const auto& entry : checked->entries()) declared += entry.size;
    if (declared <= kMaxWritten) {
      QuietReporter reporter;
      (void)archive::unpack_checked(*checked, staging, reporter);
      check_nothing_escaped(scratch(), staging);
    }
  }
  std::error_code ec;
  fs::remove_all(staging, ec);
  ::close(fd);
  return 0;
}
