/*
 * Streams the mirror archive with one GET into the cache's ".partial" file. It refuses a
 * non-success status or an over-long announced length before any file exists, and stops before
 * writing a piece that would pass the cap. Progress is reported every 64 KiB and at the exact end,
 * and cancellation is checked after the head and after each piece. The handlers only record a
 * failure; after the stream the partial file is removed on any failure, or closed and renamed onto
 * the destination.
 */
#include "horizon/mirror_download.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

#include "net/download.h"
#include "net/installer_client.h"
#include "util/atomic_write.h"
#include "util/unique_fd.h"
#include "util/write_all.h"

namespace fs = std::filesystem;

namespace horizon {

namespace {

constexpr const char* kTitle = "Скачивание Horizon";
constexpr std::uint64_t kReportStep = 64 * 1024;

util::Error system_error(int err) { return util::error(util::ErrorKind::Io, std::strerror(err)); }

// The announced length, when it is the length of the bytes that arrive: a decoded answer's
// length is another.
std::optional<std::uint64_t> exact_length(const net::Response& head) {
  // Under a content encoding the announced length counts encoded bytes, while the sink counts
  // decoded ones, so no total is kept.
  if (head.header("content-encoding")) return std::nullopt;
  const auto text = head.header("content-length");
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
  // The whole header must be digits that fit: "12 ", "-1" or an overflowing value give an unknown
  // length.
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return n;
}

// The bytes of the archive are capped as decoded: at the announced length where it is exact,
// and never past the most an archive may hold. The downloader's words for an item's caps.
std::string announced_over_cap(std::uint64_t total, std::uint64_t max_bytes) {
  return "размер больше " + std::to_string(max_bytes) + " байт: источник назвал " + std::to_string(total);
}
std::string over_cap(std::optional<std::uint64_t> total, std::uint64_t count, std::uint64_t max_bytes) {
  if (total) return "размер " + std::to_string(count) + " байт, ждали " + std::to_string(*total);
  return "размер больше " + std::to_string(max_bytes) + " байт, а источник не назвал размер";
}

void report(progress::Reporter& reporter, std::uint64_t count, std::optional<std::uint64_t> total) {
  // A zero or unknown total gets no fraction, which avoids dividing by zero.
  if (total && *total > 0) {
    reporter.report(progress::ProgressEvent::from_strs(
        "install", kTitle, net::human_size(count) + " / " + net::human_size(*total),
        std::min(double(count) / double(*total), 0.999)));
  } else {
    reporter.report(progress::ProgressEvent{"install", kTitle, net::human_size(count), std::nullopt});
  }
}

}  // namespace

util::Status download_mirror_archive(const ArchiveDownload& download, progress::Reporter& reporter) {
  const fs::path partial = util::partial_path(download.destination);
  util::UniqueFd out;
  std::optional<util::Error> failure;
  std::optional<std::uint64_t> total;
  std::uint64_t count = 0;
  std::uint64_t reported = 0;
  // Stores the first failure for the code after the stream; its false is what the handler answers.
  auto stop = [&](util::Error e) {
    failure = std::move(e);
    return false;
  };
  auto refused = [&](std::string_view text) {
    return util::error(util::ErrorKind::Network, download.url + ": " + std::string(text));
  };
  net::BodySink sink;
  sink.on_head = [&](const net::Response& head) {
    if (head.status < 200 || head.status > 299) return stop(util::error(util::ErrorKind::Network, download.url + ": " + net::status_error(head.status)));
    total = exact_length(head);
    if (total && *total > download.max_bytes) return stop(refused(announced_over_cap(*total, download.max_bytes)));
    std::error_code ec;
    fs::create_directories(partial.parent_path(), ec);
    if (ec) return stop(util::error(util::ErrorKind::Io, ec.message()));
    out = util::create_partial(partial);
    if (!out) return stop(system_error(errno));
    if (reporter.is_cancelled()) return stop(util::cancelled());
    return true;
  };
  sink.on_data = [&](std::string_view piece) {
    // Before the piece is written: what the cap holds reaches the disk, never more.
    if (piece.size() > total.value_or(download.max_bytes) - count)
      return stop(refused(over_cap(total, count + piece.size(), download.max_bytes)));
    if (const std::error_code ec = util::write_all(out.get(), piece)) return stop(system_error(ec.value()));
    count += piece.size();
    // Reports after each further 64 KiB, and once more when an exact total is reached.
    if (count - reported >= kReportStep || (total && count == *total)) {
      report(reporter, count, total);
      reported = count;
    }
    if (reporter.is_cancelled()) return stop(util::cancelled());
    return true;
  };
  auto response = net::stream(net::http_client(), net::build_get(download.url, [&] { return reporter.is_cancelled(); }), sink);
  if (!failure && !response) {
    // A failure recorded by a handler comes first; a stream error becomes "Отменено" if its kind
    // or the reporter says cancelled.
    failure = response.kind() == util::ErrorKind::Cancelled || reporter.is_cancelled()
                  ? util::cancelled()
                  : util::error(response.kind(), download.url + ": " + response.error());
  }
  // The stream succeeded, but no head was accepted, so there is no file.
  if (!failure && !out) failure = util::error(util::ErrorKind::Network, download.url + ": пустой ответ");
  // release makes the close explicit so its error is seen; out no longer owns the descriptor.
  if (!failure && ::close(out.release()) != 0) failure = system_error(errno);
  std::error_code ec;
  if (failure) {
    // Closes the descriptor before the partial file is removed; a failed removal is ignored.
    out.reset();
    fs::remove(partial, ec);
    return std::move(*failure);
  }
  if ((ec = util::rename_with_retry(partial, download.destination)))
    return util::error(util::ErrorKind::Io, util::file_error(download.destination, ec));
  return {};
}

}  // namespace horizon
