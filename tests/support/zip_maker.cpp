/*
 * Builds zip archives in two ways. raw_zip writes every byte itself as stored (method 0) entries,
 * each a local header plus data and a matching central-directory entry, followed by the end record
 * and, for many entries, the 64-bit end records, so headers can carry sizes, CRCs and names that
 * differ from the data. ZipWriter wraps a libzip handle: entries are added as buffer sources over
 * strings kept alive in keep_, and libzip only writes the archive when close runs, either
 * explicitly or from the destructor.
 */
#include "support/zip_maker.h"

#include <zip.h>

#include <array>
#include <stdexcept>

namespace testkit {

namespace {

// At this entry count or above, the 16-bit count fields hold this value and the 64-bit records
// carry the real count; 70,000 entries write 0xffff twice and 70,000 in the 64-bit record.
constexpr std::size_t kZip64Entries = 0xffff;

// Fields are little-endian: put32 of 0x12345678 appends the bytes 78 56 34 12.
void put16(std::string& out, std::uint64_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string& out, std::uint64_t v) {
  put16(out, v & 0xffff);
  put16(out, (v >> 16) & 0xffff);
}
void put64(std::string& out, std::uint64_t v) {
  put32(out, v & 0xffffffff);
  put32(out, v >> 32);
}

}  // namespace

std::uint32_t crc32_of(std::string_view bytes) {
  // The lookup table is built once, on the first call.
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  // The register starts all ones and is inverted at the end, so empty input returns 0.
  std::uint32_t c = 0xffffffffu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

std::string raw_zip(const std::vector<RawZipEntry>& entries) {
  std::string out;
  std::string directory;
  for (const RawZipEntry& e : entries) {
    // Recorded before the header is written, so the central-directory entry can point back at this
    // local header.
    const std::uint64_t offset = out.size();
    const std::uint32_t crc = e.crc.value_or(crc32_of(e.data));
    const std::uint64_t size = e.declared_size.value_or(e.data.size());
    put32(out, 0x04034b50);
    put16(out, 20);  // version needed
    put16(out, 0);   // flags
    put16(out, 0);   // stored
    put16(out, 0);   // time
    put16(out, 0x21);  // date: 1980-01-01
    put32(out, crc);
    // The stored size is always the real data length; only the uncompressed size can be forged
    // through declared_size.
    put32(out, e.data.size());
    put32(out, size);
    put16(out, e.name.size());
    put16(out, 0);
    out += e.name;
    out += e.data;

    put32(directory, 0x02014b50);
    // The high byte is 3 when a Unix mode is given and 0 otherwise.
    put16(directory, ((e.unix_mode ? 3 : 0) << 8) | 20);  // made by Unix or DOS
    put16(directory, 20);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0x21);
    put32(directory, crc);
    put32(directory, e.data.size());
    put32(directory, size);
    put16(directory, e.name.size());
    put16(directory, 0);  // extra
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    // The Unix mode sits in the upper 16 bits of the external attributes; 0100644 becomes 0100644
    // << 16.
    put32(directory, e.unix_mode ? (static_cast<std::uint64_t>(*e.unix_mode) << 16) : 0);
    put32(directory, offset);
    directory += e.name;
  }
  // The central directory starts right after the last entry's data.
  const std::uint64_t directory_at = out.size();
  out += directory;
  // With 65,534 entries this stays false and the 16-bit fields hold the count as is.
  const bool wide = entries.size() >= kZip64Entries;
  if (wide) {
    // The locator written below points back at this offset.
    const std::uint64_t record_at = out.size();
    put32(out, 0x06064b50);
    put64(out, 44);  // size of the rest of the record
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, entries.size());
    put64(out, entries.size());
    put64(out, directory.size());
    put64(out, directory_at);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, record_at);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // In the wide case this value tells a reader to look in the 64-bit record for the real count.
  put16(out, wide ? kZip64Entries : entries.size());
  put16(out, wide ? kZip64Entries : entries.size());
  put32(out, directory.size());
  put32(out, directory_at);
  put16(out, 0);
  return out;
}

ZipWriter::ZipWriter(const std::filesystem::path& path) {
  int error = 0;
  // ZIP_TRUNCATE discards any archive already at path.
  zip_ = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!zip_) throw std::runtime_error("zip_open failed: " + std::to_string(error));
}

ZipWriter::~ZipWriter() {
  try {
    // close may throw, and an exception must not leave the destructor; zip_ is null after any
    // close.
    if (zip_) close();
  } catch (...) {
  }
}

void ZipWriter::set_mode(std::int64_t index, std::optional<std::uint32_t> unix_mode) {
  const auto i = static_cast<zip_uint64_t>(index);
  if (unix_mode) {
    zip_file_set_external_attributes(zip_, i, 0, ZIP_OPSYS_UNIX, *unix_mode << 16);
  } else {
    zip_file_set_external_attributes(zip_, i, 0, ZIP_OPSYS_DOS, 0);
  }
}

void ZipWriter::add_file(const std::string& name, std::string bytes, std::optional<std::uint32_t> unix_mode,
                         int level) {
  // libzip keeps only a pointer to these bytes until close, and a deque's emplace_back leaves
  // earlier elements in place.
  const std::string& kept = keep_.emplace_back(std::move(bytes));
  zip_source_t* source = zip_source_buffer(zip_, kept.data(), kept.size(), 0);
  // ZIP_FL_OVERWRITE replaces an earlier entry with the same name.
  const zip_int64_t index = zip_file_add(zip_, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (index < 0) throw std::runtime_error(std::string("zip_file_add: ") + zip_strerror(zip_));
  zip_set_file_compression(zip_, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, static_cast<zip_uint32_t>(level));
  set_mode(index, unix_mode);
}

void ZipWriter::add_directory(const std::string& name) {
  const zip_int64_t index = zip_dir_add(zip_, name.c_str(), ZIP_FL_ENC_UTF_8);
  if (index < 0) throw std::runtime_error(std::string("zip_dir_add: ") + zip_strerror(zip_));
  set_mode(index, 040755);
}

void ZipWriter::add_link(const std::string& name, std::string target) {
  const std::string& kept = keep_.emplace_back(std::move(target));
  zip_source_t* source = zip_source_buffer(zip_, kept.data(), kept.size(), 0);
  // Without ZIP_FL_OVERWRITE, a name already in the archive makes this fail and throw.
  const zip_int64_t index = zip_file_add(zip_, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) throw std::runtime_error(std::string("zip_file_add: ") + zip_strerror(zip_));
  // The link target is the entry's content, and the Unix mode marks the entry as a symbolic link.
  set_mode(index, 0120777);
}

void ZipWriter::close() {
  if (zip_close(zip_) != 0) {
    const std::string text = zip_strerror(zip_);
    // After a failed close the handle is discarded and nulled, so the destructor does not try
    // again.
    zip_discard(zip_);
    zip_ = nullptr;
    throw std::runtime_error("zip_close: " + text);
  }
  zip_ = nullptr;
  keep_.clear();
}

}  // namespace testkit
