/*
 * Builds a zip archive in out_fd by driving libzip through callback sources. Compressor's worker
 * threads deflate files up to the precompress limit ahead of the writer, keeping the declared
 * sizes taken but not yet released within a window; EntrySource feeds each file to libzip either
 * from those finished bytes, described as already deflated, or by streaming the open file for
 * libzip to deflate. OutputFile buffers libzip's writes to the descriptor. write_zip registers
 * every entry first, then zip_close pulls each source in turn, and Failure keeps the first real
 * error behind libzip's generic source failure.
 */
#include "archive/zip_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "util/worker_pool.h"

namespace archive {

namespace {

util::Error system_error(int err) { return util::error(util::ErrorKind::Io, std::strerror(err)); }

// Retries reads interrupted by a signal; returns 0 at end of file and -1 with errno set on any
// other failure.
ssize_t read_some(int fd, void* buffer, std::size_t size) {
  ssize_t n;
  do {
    n = ::read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

constexpr std::size_t kReadBlock = 256 * 1024;
// Only files declared larger than 16 MiB (16,777,216 bytes) are streamed; a file of exactly that
// size is still compressed ahead.
constexpr std::uint64_t kPrecompressLimit = 16u << 20;  // larger files stream through libzip
// Measured in declared uncompressed sizes, not in the compressed bytes held.
constexpr std::uint64_t kWindowBytes = 96u << 20;       // file bytes compressed ahead of the writer

// One file's raw deflate stream (level 6) with its CRC-32 and size.
struct Deflated {
  std::string data;
  std::uint32_t crc = 0;
  // Counted from the bytes actually read, which can differ from the size the caller declared.
  std::uint64_t size = 0;
  std::uint64_t compressed = 0;
};

// Negative window bits make zlib write raw deflate with no header or checksum of its own, and the
// CRC-32 is kept separately over the input. Each block read is fed whole, and the inner loop calls
// deflate again while the 64 KiB chunk comes back full, so no pending output is left behind. A
// read of 0 bytes switches to Z_FINISH, which flushes the rest of the stream.
util::Result<Deflated> deflate_file(int fd, const std::stop_token& stop) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return util::error(util::ErrorKind::Failed, "zlib: deflateInit2");
  // deflateEnd runs on every return, including the error and cancel paths.
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, deflateEnd);
  Deflated out;
  out.crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  std::vector<unsigned char> in(kReadBlock);
  unsigned char chunk[64 * 1024];
  for (bool end = false; !end;) {
    // Checked before each 256 KiB block, so a cancel takes effect within one block.
    if (stop.stop_requested()) return util::cancelled();
    const ssize_t n = read_some(fd, in.data(), in.size());
    if (n < 0) return system_error(errno);
    end = n == 0;
    out.size += static_cast<std::uint64_t>(n);
    out.crc = static_cast<std::uint32_t>(crc32(out.crc, in.data(), static_cast<uInt>(n)));
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = chunk;
      z.avail_out = sizeof chunk;
      if (deflate(&z, end ? Z_FINISH : Z_NO_FLUSH) == Z_STREAM_ERROR)
        return util::error(util::ErrorKind::Failed, "zlib: deflate");
      out.data.append(reinterpret_cast<char*>(chunk), sizeof chunk - z.avail_out);
    } while (z.avail_out == 0);
  }
  out.compressed = out.data.size();
  return out;
}

// Midnight on 1980-01-01, the earliest time a zip entry can hold; tm_isdst of -1 lets mktime
// decide whether daylight saving applies.
std::time_t zip_epoch() {
  std::tm tm{};
  tm.tm_year = 80;
  tm.tm_mday = 1;
  tm.tm_isdst = -1;
  return std::mktime(&tm);  // local time: zip stores local DOS time
}

// Compresses the entries on worker threads ahead of the writer, within a window of bytes.
class Compressor {
 public:
  struct Slot {
    bool streamed = false;  // left to libzip's own deflate
    bool ready = false;
    std::optional<Deflated> data;
    std::optional<util::Error> error;
  };

  // entries and open are held by reference, so both must outlive the Compressor; workers start at
  // once and begin taking entries.
  Compressor(const std::vector<ZipFile>& entries, const OpenFile& open, unsigned jobs, std::stop_token stop)
      : open_(open), entries_(entries), stop_(std::move(stop)), slots_(entries.size()) {
    for (std::size_t i = 0; i < entries.size(); ++i) slots_[i].streamed = entries[i].size > kPrecompressLimit;
    workers_.start(jobs, [this](unsigned) { work(); });
  }
  // Waiting workers see stopping_ and return; one already deflating finishes that file, or stops
  // on the stop token, before the join returns.
  ~Compressor() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    workers_.join();
  }

  // The system's refusal when not one compressing thread could start.
  std::optional<std::string> start_failure() const {
    // A pool that started some but not all of its threads still works, so only a pool with no
    // thread is reported.
    if (!workers_.start_failure().empty() && workers_.size() == 0) return workers_.start_failure();
    return std::nullopt;
  }

  const ZipFile& entry(std::size_t i) const { return entries_[i]; }
  const std::stop_token& stop() const { return stop_; }
  bool streamed(std::size_t i) const { return slots_[i].streamed; }

  // Waits for entry i's compression; its error, if any.
  Slot& wait(std::size_t i) {
    std::unique_lock lock(mutex_);
    // Streamed slots are also marked ready, with no data, when a worker passes them. A ready slot
    // is never replaced, so the returned reference stays valid.
    changed_.wait(lock, [&] { return slots_[i].ready; });
    return slots_[i];
  }
  // The writer is done with entry i: its bytes go and the window moves on.
  void release(std::size_t i) {
    {
      std::lock_guard lock(mutex_);
      if (slots_[i].data) std::string().swap(slots_[i].data->data);  // its size and CRC stay
      // Releasing i also settles every earlier entry not yet consumed: with consumed_ at 2,
      // release(4) takes the declared sizes of entries 2, 3 and 4 (streamed ones excepted) out of
      // inflight_ and sets consumed_ to 5. Releasing an entry below consumed_ only drops its
      // bytes.
      if (consumed_ <= i) {
        for (std::size_t k = consumed_; k <= i; ++k)
          if (!slots_[k].streamed) inflight_ -= entries_[k].size;
        consumed_ = i + 1;
      }
    }
    changed_.notify_all();
  }

 private:
  // Called with the mutex held. Streamed entries cost nothing and the entry the writer needs next
  // is always taken, so the window does not hold it back; otherwise, with 90 MiB in flight, a 10
  // MiB file waits for a release because 100 MiB exceeds the 96 MiB window.
  bool may_take() const {
    if (next_ >= entries_.size()) return false;
    if (slots_[next_].streamed || next_ == consumed_) return true;
    return inflight_ + entries_[next_].size <= kWindowBytes;
  }

  void work() {
    for (;;) {
      std::size_t i;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || next_ >= entries_.size() || may_take(); });
        if (stopping_ || next_ >= entries_.size()) return;
        i = next_++;
        // Charged under the lock before compressing, so other workers already see the window
        // holding this file.
        if (!slots_[i].streamed) inflight_ += entries_[i].size;
      }
      Slot result;
      // The result is built outside the lock and stored whole, so waiters see a slot either
      // unready or complete.
      result.streamed = slots_[i].streamed;
      if (!result.streamed) {
        auto fd = open_(i);
        if (!fd) result.error = std::move(fd).take_error();
        else if (auto deflated = deflate_file(fd->get(), stop_)) result.data = std::move(deflated).value();
        else result.error = std::move(deflated).take_error();
      }
      {
        std::lock_guard lock(mutex_);
        result.ready = true;
        slots_[i] = std::move(result);
      }
      changed_.notify_all();
    }
  }

  const OpenFile& open_;
  const std::vector<ZipFile>& entries_;
  const std::stop_token stop_;
  std::vector<Slot> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Index of the next entry a worker takes.
  std::size_t next_ = 0;
  // First entry the writer has not released.
  std::size_t consumed_ = 0;
  // Declared sizes of precompressed entries taken but not yet released.
  std::uint64_t inflight_ = 0;
  bool stopping_ = false;
  util::WorkerPool workers_;
};

// The first failure of the export that libzip only sees as a failing source.
struct Failure {
  std::mutex mutex;
  std::optional<util::Error> error;
  void set(util::Error e) {
    std::lock_guard lock(mutex);
    // Only the first error is kept; later ones are dropped.
    if (!error) error = std::move(e);
  }
};

// The libzip source of one file entry: precompressed bytes, or the open file for libzip to
// deflate itself.
struct EntrySource {
  Compressor* compressor = nullptr;
  Failure* failure = nullptr;
  const OpenFile* open = nullptr;
  std::size_t index = 0;
  zip_error_t error{};
  // Read position within the entry's precompressed bytes.
  std::size_t offset = 0;
  util::UniqueFd fd;  // streamed entries while open

  // Keeps the real error for write_zip and gives libzip only a code, with no system errno.
  zip_int64_t fail(util::Error e, int zip_code) {
    failure->set(std::move(e));
    zip_error_set(&error, zip_code, 0);
    return -1;
  }

  zip_int64_t call(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    const bool streamed = compressor->streamed(index);
    switch (cmd) {
      case ZIP_SOURCE_OPEN:
        offset = 0;
        // Streamed files are opened only when libzip starts reading the entry; for precompressed
        // ones, waiting here makes a failed open or deflate surface before any read.
        if (streamed) {
          auto opened = (*open)(index);
          if (!opened) return fail(std::move(opened).take_error(), ZIP_ER_OPEN);
          fd = std::move(opened).value();
          return 0;
        }
        if (auto& slot = compressor->wait(index); slot.error) return fail(*slot.error, ZIP_ER_READ);
        return 0;
      case ZIP_SOURCE_READ: {
        // Checked on every read, so a cancel also stops a streamed entry mid-file.
        if (compressor->stop().stop_requested()) return fail(util::cancelled(), ZIP_ER_READ);
        if (streamed) {
          const ssize_t n = read_some(fd.get(), data, len);
          if (n < 0) return fail(system_error(errno), ZIP_ER_READ);
          return n;
        }
        const std::string& bytes = compressor->wait(index).data->data;
        // Serves the stored bytes in pieces: 102,400 bytes read with len 65,536 come as 65,536,
        // then 36,864, then 0, which libzip takes as the end.
        const std::size_t n = std::min<std::size_t>(len, bytes.size() - offset);
        std::memcpy(data, bytes.data() + offset, n);
        offset += n;
        return static_cast<zip_int64_t>(n);
      }
      case ZIP_SOURCE_CLOSE:
        // The bytes have been written: they go, and the compressors may run further ahead.
        fd.reset();
        compressor->release(index);
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &error);
        if (!st) return -1;
        zip_stat_init(st);
        // A streamed entry reports only its declared size, leaving method and CRC to libzip's own
        // deflate.
        if (streamed) {
          st->size = compressor->entry(index).size;
          st->valid = ZIP_STAT_SIZE;
          return sizeof(*st);
        }
        Compressor::Slot& slot = compressor->wait(index);
        if (slot.error) return fail(*slot.error, ZIP_ER_READ);
        // Reporting method, compressed size and CRC tells libzip these bytes are already deflated,
        // so it copies them as they stand.
        st->size = slot.data->size;
        st->comp_size = slot.data->compressed;
        st->crc = slot.data->crc;
        st->comp_method = ZIP_CM_DEFLATE;
        st->encryption_method = ZIP_EM_NONE;
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
        return sizeof(*st);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error, data, len);
      case ZIP_SOURCE_FREE:
        return 0;
      case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_READABLE;
      default:
        zip_error_set(&error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

  // self is the EntrySource given to zip_source_function, so that object must stay at one address
  // while libzip holds it.
  static zip_int64_t callback(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    return static_cast<EntrySource*>(self)->call(data, len, cmd);
  }
};

// The archive's own file, written through a buffer: libzip writes in small pieces and seeks
// back only to rewrite a local header.
struct OutputFile {
  int fd = -1;
  zip_error_t error{};
  std::string buffer;
  off_t position = 0;  // of the file, where the buffer goes

  // Writes with pwrite at an explicit offset, repeating over short writes and interrupted calls;
  // on failure the buffer and position are left unchanged.
  bool flush() {
    for (std::size_t done = 0; done < buffer.size();) {
      const ssize_t n = ::pwrite(fd, buffer.data() + done, buffer.size() - done, position + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        zip_error_set(&error, ZIP_ER_WRITE, errno);
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    position += static_cast<off_t>(buffer.size());
    buffer.clear();
    return true;
  }

  zip_int64_t call(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
      case ZIP_SOURCE_OPEN:
      case ZIP_SOURCE_CLOSE:
      case ZIP_SOURCE_COMMIT_WRITE:
      case ZIP_SOURCE_ROLLBACK_WRITE:
      case ZIP_SOURCE_REMOVE:
      case ZIP_SOURCE_FREE:
        if (cmd == ZIP_SOURCE_COMMIT_WRITE && !flush()) return -1;
        return 0;
      // Reading yields nothing and STAT reports size 0, so libzip finds no existing archive to
      // load.
      case ZIP_SOURCE_READ:
        return 0;
      case ZIP_SOURCE_BEGIN_WRITE:
        buffer.clear();
        position = 0;
        // Truncated when writing begins, so nothing of an earlier file remains past the new
        // archive's end.
        if (::ftruncate(fd, 0) != 0) {
          zip_error_set(&error, ZIP_ER_WRITE, errno);
          return -1;
        }
        return 0;
      case ZIP_SOURCE_WRITE:
        buffer.append(static_cast<const char*>(data), len);
        if (buffer.size() >= (1u << 20) && !flush()) return -1;
        return static_cast<zip_int64_t>(len);
      case ZIP_SOURCE_SEEK_WRITE: {
        auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, len, &error);
        // Flushing first makes position the true file offset, so SEEK_CUR can build on it
        // directly; SEEK_SET with offset 30 sets position to 30.
        if (!args || !flush()) return -1;
        off_t base = args->whence == SEEK_SET ? 0 : position;
        if (args->whence == SEEK_END) {
          struct stat st{};
          if (::fstat(fd, &st) != 0) return -1;
          base = st.st_size;
        }
        position = base + static_cast<off_t>(args->offset);
        return 0;
      }
      case ZIP_SOURCE_TELL_WRITE:
        // The logical end of what was written, buffered bytes included.
        return static_cast<zip_int64_t>(position) + static_cast<zip_int64_t>(buffer.size());
      case ZIP_SOURCE_SEEK:
      case ZIP_SOURCE_TELL:
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &error);
        if (!st) return -1;
        zip_stat_init(st);
        st->size = 0;
        st->valid = ZIP_STAT_SIZE;
        return sizeof(*st);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error, data, len);
      case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_WRITABLE;
      default:
        zip_error_set(&error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

  static zip_int64_t callback(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    return static_cast<OutputFile*>(self)->call(data, len, cmd);
  }
};

std::string zip_text(zip_t* za) { return zip_strerror(za); }

// Entry settings every stored entry gets: deflate level 6, the fixed time, mode 0o100644.
bool set_entry(zip_t* za, zip_int64_t index, std::time_t mtime) {
  const auto i = static_cast<zip_uint64_t>(index);
  return zip_set_file_compression(za, i, ZIP_CM_DEFLATE, 6) == 0 && zip_file_set_mtime(za, i, mtime, 0) == 0 &&
         zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, 0100644u << 16) == 0;
}

}  // namespace

util::Status write_zip(int out_fd, const std::vector<ZipFile>& entries, const OpenFile& open,
                       const std::vector<ZipBytes>& at_hand, unsigned jobs, std::stop_token stop) {
  OutputFile output;
  output.fd = out_fd;
  zip_error_t error;
  zip_error_init(&error);
  // On success zip_open_from_source takes over out_src, so it is freed by hand only when opening
  // fails.
  zip_source_t* out_src = zip_source_function_create(OutputFile::callback, &output, &error);
  if (!out_src) return util::error(util::ErrorKind::Io, zip_error_strerror(&error));
  zip_t* za = zip_open_from_source(out_src, ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!za) {
    zip_source_free(out_src);
    return util::error(util::ErrorKind::Io, zip_error_strerror(&error));
  }
  const std::time_t mtime = zip_epoch();
  Failure failure;
  // The sources live until the archive is closed or discarded; the compressor outlives them.
  std::deque<EntrySource> sources;
  // Created before any entry is added, so workers compress while entries are still being
  // registered; at least one thread is asked for.
  auto compressor = std::make_unique<Compressor>(entries, open, std::max(jobs, 1u), stop);
  // Discards the archive first, since its sources call into the compressor, then joins the workers
  // before Failure and the sources go out of scope.
  auto fail = [&](util::Error e) {
    zip_discard(za);
    compressor.reset();
    return util::Status(std::move(e));
  };
  if (auto refused = compressor->start_failure())
    return fail(util::error(util::ErrorKind::Failed, util::thread_start_text(*refused)));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EntrySource& s = sources.emplace_back();
    s.compressor = compressor.get();
    s.failure = &failure;
    s.open = &open;
    s.index = i;
    zip_error_init(&s.error);
    zip_source_t* src = zip_source_function(za, EntrySource::callback, &s);
    if (!src) return fail(util::error(util::ErrorKind::Io, zip_text(za)));
    const zip_int64_t index = zip_file_add(za, entries[i].name.c_str(), src, ZIP_FL_ENC_GUESS);
    if (index < 0) {
      // A source that zip_file_add refused is still the caller's to free.
      zip_source_free(src);
      return fail(util::error(util::ErrorKind::Io, zip_text(za)));
    }
    if (!set_entry(za, index, mtime)) return fail(util::error(util::ErrorKind::Io, zip_text(za)));
  }
  for (const ZipBytes& entry : at_hand) {
    // The last argument 0 keeps libzip from freeing the bytes, so the caller's data must last
    // until zip_close returns.
    zip_source_t* src = zip_source_buffer(za, entry.bytes.data(), entry.bytes.size(), 0);
    if (!src) return fail(util::error(util::ErrorKind::Io, zip_text(za)));
    const zip_int64_t index = zip_file_add(za, entry.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(src);
      return fail(util::error(util::ErrorKind::Io, zip_text(za)));
    }
    if (!set_entry(za, index, mtime)) return fail(util::error(util::ErrorKind::Io, zip_text(za)));
  }
  // zip_close does the real work: it opens, stats, reads and closes each entry's source and writes
  // the archive through OutputFile.
  if (zip_close(za) != 0) {
    std::optional<util::Error> first;
    {
      std::lock_guard lock(failure.mutex);
      first = failure.error;
    }
    // A source's recorded failure, such as open's error or cancellation, is returned in place of
    // libzip's generic message.
    return fail(first ? *first : util::error(util::ErrorKind::Io, zip_text(za)));
  }
  compressor.reset();
  return {};
}

}  // namespace archive
