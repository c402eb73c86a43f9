// Zip archives made in tests: byte by byte for archives no zip library would write (forged
// sizes, NUL in names, wrong CRCs), and with libzip for ordinary deflated ones.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct zip;

namespace testkit {

struct RawZipEntry {
  RawZipEntry(std::string name, std::string data, std::optional<std::uint64_t> declared_size = std::nullopt,
              std::optional<std::uint32_t> unix_mode = 0100644, std::optional<std::uint32_t> crc = std::nullopt)
      : name(std::move(name)), data(std::move(data)), declared_size(declared_size), unix_mode(unix_mode), crc(crc) {}

  std::string name;  // raw bytes; may hold NUL
  std::string data;  // stored as is (method 0)
  std::optional<std::uint64_t> declared_size;  // uncompressed size in the headers, when not data.size()
  std::optional<std::uint32_t> unix_mode;      // nothing: made on DOS, no Unix mode
  std::optional<std::uint32_t> crc;            // written instead of the data's CRC-32
};

// A whole archive; 64-bit end records are added when there are more than 65,534 entries.
std::string raw_zip(const std::vector<RawZipEntry>& entries);

std::uint32_t crc32_of(std::string_view bytes);

// A zip written by libzip when `close` is called (or at destruction).
class ZipWriter {
 public:
  explicit ZipWriter(const std::filesystem::path& path);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Deflated at `level` (1 to 9); `unix_mode` nothing: made on DOS, no Unix mode.
  void add_file(const std::string& name, std::string bytes, std::optional<std::uint32_t> unix_mode = 0100644,
                int level = 6);
  void add_directory(const std::string& name);
  void add_link(const std::string& name, std::string target);
  void close();

 private:
  void set_mode(std::int64_t index, std::optional<std::uint32_t> unix_mode);

  struct zip* zip_ = nullptr;
  std::deque<std::string> keep_;  // libzip reads the bytes only when it closes
};

}  // namespace testkit
