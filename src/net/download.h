// The parallel verified downloader: brings a list of files into place, each with a fixed
// SHA-1 or SHA-256. A file already right is left alone; an identical file in another
// Minecraft folder (the file a link there names) is hard-linked (or copied) instead of
// fetched; everything else is streamed in 64 KiB pieces into "<path>.partial" (created
// afresh: what a killed run left at that name, perhaps a second name of the twin, is removed,
// never written into), checked for length and digest while it arrives, and only then renamed
// over the destination. Reports progress through the task's reporter and stops on its cancel
// flag.
//
// Threads: `download_all` runs on the task thread; it checks the files in place on a few
// threads of its own, then starts up to `jobs` workers (each with its own reused HTTP
// connection), and joins each before it goes on or returns.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "progress/progress.h"
#include "util/digest.h"
#include "util/result.h"

namespace net {

// A file whose source names no length is still read no further than this: every file the
// installation takes is far smaller (the largest, a Java runtime's "lib/modules", is about
// 150 MB), and a source that never ends must not fill the disk.
inline constexpr std::uint64_t kMaxUnsizedDownload = std::uint64_t{1} << 30;

struct DownloadItem {
  std::optional<std::uint64_t> size;  // expected length, when the source gives one
  std::string url;
  std::string sha1;  // 40 lowercase hexadecimal digits; not looked at when `sha256` is set
  std::filesystem::path path;
  std::optional<std::filesystem::path> reuse_from;  // may hold the same content
  std::optional<std::string> sha256;  // 64 lowercase hexadecimal digits, checked instead of `sha1`
  std::uint64_t unsized_limit = kMaxUnsizedDownload;  // the most read when `size` is absent

  util::DigestKind digest_kind() const {
    return sha256 ? util::DigestKind::Sha256 : util::DigestKind::Sha1;
  }
  const std::string& digest() const { return sha256 ? *sha256 : sha1; }  // the expected one
};

struct DownloadSummary {
  std::optional<std::string> first_error;  // first in time
  std::uint64_t downloaded = 0;
  std::uint64_t copied = 0;
  std::uint64_t failed = 0;  // for any reason but cancellation
};

// True unless the file at `path` is a regular file (a symbolic link there is not: it may
// dangle or name another launcher's file) with the expected digest.
bool needs_download(const DownloadItem& item);

// Fetches what `needs_download` selects (an item whose destination an earlier item already
// names is dropped). That check reads every file in place on max(jobs, cores) threads and
// stops within one block of a cancel. With `fail_fast` the first error stops every worker and
// is the result (kind Network for a failed or wrong download, Io for a file that cannot be
// written); without it, failures only show in the summary. A cancelled task answers
// `util::cancelled()`. `read_in_place` reads the files in place for the check (read(2) when
// empty; tests slow it down).
util::Result<DownloadSummary> download_all(const std::vector<DownloadItem>& items, unsigned jobs,
                                           std::string_view stage, std::string_view title,
                                           progress::Reporter& reporter, bool fail_fast,
                                           const util::ReadBytes& read_in_place = {});

// "1023 Б", "1.0 КБ", "1.5 МБ", "2048.0 ГБ".
std::string human_size(std::uint64_t bytes);

}  // namespace net
