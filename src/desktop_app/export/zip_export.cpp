#include "export/zip_export.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "common/utf8.h"

namespace nd {

namespace {

// Files up to WHOLE_LIMIT bytes are compressed in one piece by the faster
// whole-buffer compressor; larger ones in CHUNK pieces, each primed with the
// 32 KiB before it and ended on a byte boundary, so the pieces join into one
// deflate stream.
constexpr std::uint64_t WHOLE_LIMIT = 2u << 20;
constexpr std::uint64_t CHUNK = 1u << 20;
constexpr std::uint64_t DICTIONARY = 32u << 10;
constexpr std::size_t PIECES_PER_WORKER = 4;  // compressed pieces waiting for the writer
constexpr int LEVEL = 6;

constexpr std::uint64_t U32_MAX = 0xFFFFFFFF;
// A file listed this large gets room for ZIP64 sizes in its local header,
// since its sizes are only known once its data is written.
constexpr std::uint64_t ZIP64_ROOM_FROM = 0xF0000000;
constexpr std::uint16_t MADE_BY = 0x033F;  // Unix, format 6.3
constexpr std::uint16_t NEEDS = 20;
constexpr std::uint16_t NEEDS_ZIP64 = 45;
// Bit 1 ("maximum compression") has always been set on this program's
// entries; unzip tools ignore it, and archives stay comparable over versions.
constexpr std::uint16_t FLAGS = 0x0002;
constexpr std::uint16_t FLAG_UTF8 = 0x0800;
constexpr std::uint16_t DEFLATE = 8;
constexpr std::uint32_t EXTERNAL_ATTRIBUTES = 0100666u << 16;

std::string describe_errno(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

void put16(std::string& s, std::uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(s, static_cast<std::uint16_t>(v >> 16));
}
void put64(std::string& s, std::uint64_t v) {
  put32(s, static_cast<std::uint32_t>(v & U32_MAX));
  put32(s, static_cast<std::uint32_t>(v >> 32));
}
std::uint32_t clamp32(std::uint64_t v) {
  return static_cast<std::uint32_t>(std::min(v, U32_MAX));
}

bool is_ascii(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::time_t local_time_of(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// Reads up to `length` bytes at `offset` into `buf`, setting `got`; an error
// text, empty on success. Fewer bytes mean the file ended.
std::string read_at(int fd, std::uint64_t offset, std::uint64_t length, char* buf, std::uint64_t& got,
                    const std::string& path) {
  got = 0;
  while (got < length) {
    const ssize_t n = ::pread(fd, buf + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return describe_errno("cannot read " + path);
    }
    if (n == 0) break;
    got += static_cast<std::uint64_t>(n);
  }
  return {};
}

std::string read_at(int fd, std::uint64_t offset, std::uint64_t length, std::string& out, const std::string& path) {
  out.resize(length);
  std::uint64_t got = 0;
  std::string err = read_at(fd, offset, length, out.data(), got, path);
  out.resize(got);
  return err;
}

// Opens `path` for reading without waiting on pipes or devices.
int open_regular(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    error = describe_errno("cannot read " + path);
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "cannot read " + path + ": not a regular file";
    ::close(fd);
    return -1;
  }
  return fd;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Raw deflate at LEVEL through zlib, for files compressed in pieces.
struct Deflater {
  z_stream z{};
  bool ready = false;
  ~Deflater() {
    if (ready) deflateEnd(&z);
  }
  bool reset() {
    if (ready) return deflateReset(&z) == Z_OK;
    ready = deflateInit2(&z, LEVEL, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    return ready;
  }
  // Compresses `in` and appends to `out`; `flush` is Z_SYNC_FLUSH (ends on a
  // byte boundary, stream stays open), Z_NO_FLUSH or Z_FINISH.
  bool feed(std::string_view in, int flush, std::string& out) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    for (;;) {
      const std::size_t before = out.size();
      const std::size_t room = deflateBound(&z, z.avail_in) + 64;
      out.resize(before + room);
      z.next_out = reinterpret_cast<Bytef*>(out.data() + before);
      z.avail_out = static_cast<uInt>(room);
      const int rc = deflate(&z, flush);
      out.resize(before + room - z.avail_out);
      if (rc == Z_STREAM_ERROR) return false;
      if (flush == Z_FINISH ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out > 0)) return true;
    }
  }
};

// One unit of compression work: a whole file, or one piece of a large one.
struct Task {
  std::size_t entry = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;  // expected bytes; a whole-file task reads what is there
  bool whole = false;
  bool last = false;
};

// What a task produced.
struct Piece {
  bool ready = false;
  std::string data;  // compressed bytes
  std::uint32_t crc = 0;
  std::uint64_t in_size = 0;
  std::uint32_t dictionary_crc = 0;  // of the 32 KiB it was primed with
  std::uint32_t tail_crc = 0;        // of its own last 32 KiB
  bool changed = false;              // the file no longer matches its listing: the writer reads it again
  std::string error;
};

std::uint32_t crc_of(const char* data, std::size_t size) {
  return static_cast<std::uint32_t>(libdeflate_crc32(0, data, size));
}

// Per-worker compressors and buffers. The input buffer is left uninitialised:
// clearing megabytes for every small file would cost more than compressing it.
struct WorkerState {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(LEVEL);
  Deflater deflater;
  std::unique_ptr<char[]> input{new char[std::max(WHOLE_LIMIT, CHUNK) + 1]};
  std::uint64_t input_size = 0;
  std::string dictionary;
  ~WorkerState() { libdeflate_free_compressor(compressor); }
};

Piece run_task(const Task& t, const ZipInput& in, WorkerState& w) {
  Piece p;
  Fd file;
  file.fd = open_regular(in.path, p.error);
  if (file.fd < 0) return p;
  char* const data = w.input.get();
  std::uint64_t& size = w.input_size;
  if (t.whole) {
    // One byte past the limit tells a file that grew too large for one piece.
    if (!(p.error = read_at(file.fd, 0, WHOLE_LIMIT + 1, data, size, in.path)).empty()) return p;
    if (size > WHOLE_LIMIT) return p.changed = true, p;
    p.data.resize(libdeflate_deflate_compress_bound(w.compressor, size));
    const std::size_t n = libdeflate_deflate_compress(w.compressor, data, size, p.data.data(), p.data.size());
    if (n == 0) return p.error = "cannot compress " + in.path, p;
    p.data.resize(n);
    p.crc = crc_of(data, size);
    p.in_size = size;
    return p;
  }
  if (!(p.error = read_at(file.fd, t.offset, t.length + (t.last ? 1 : 0), data, size, in.path)).empty()) return p;
  if (size != t.length) return p.changed = true, p;  // shrank, or grew past its listing
  w.dictionary.clear();
  if (t.offset > 0) {
    if (!(p.error = read_at(file.fd, t.offset - DICTIONARY, DICTIONARY, w.dictionary, in.path)).empty()) return p;
    if (w.dictionary.size() != DICTIONARY) return p.changed = true, p;
    p.dictionary_crc = crc_of(w.dictionary.data(), w.dictionary.size());
  }
  if (!w.deflater.reset() ||
      (!w.dictionary.empty() && deflateSetDictionary(&w.deflater.z, reinterpret_cast<const Bytef*>(w.dictionary.data()),
                                                     static_cast<uInt>(w.dictionary.size())) != Z_OK) ||
      !w.deflater.feed(std::string_view(data, size), t.last ? Z_FINISH : Z_SYNC_FLUSH, p.data))
    return p.error = "cannot compress " + in.path, p;
  p.crc = crc_of(data, size);
  p.in_size = size;
  const std::uint64_t tail = std::min(size, DICTIONARY);
  p.tail_crc = crc_of(data + size - tail, tail);
  return p;
}

// The number of tasks the file of `size` bytes is compressed in.
std::size_t task_count(std::uint64_t size) {
  return size <= WHOLE_LIMIT ? 1 : static_cast<std::size_t>((size + CHUNK - 1) / CHUNK);
}

// The entries of a vector of inputs, read as a ZipInputList is.
struct VectorInputs {
  const std::vector<ZipInput>& inputs;
  std::size_t count() const { return inputs.size(); }
  std::string_view name(std::size_t i) const { return inputs[i].name; }
  const std::string& path(std::size_t i) const { return inputs[i].path; }
  std::uint64_t size(std::size_t i) const { return inputs[i].size; }
  std::time_t mtime(std::size_t i) const { return inputs[i].mtime; }
};

// Workers that run the tasks in order of their index, at most `window`
// ahead of what the writer has taken. The tasks are made as they are
// handed out (every entry in order, large files piece by piece), so nothing
// is held for the entries not yet reached.
template <class Inputs>
class Compressors {
 public:
  Compressors(const Inputs& inputs, unsigned workers)
      : inputs_(inputs), window_(PIECES_PER_WORKER * workers), pieces_(window_) {
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
  }
  ~Compressors() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wanted_.notify_all();
    for (auto& t : threads_) t.join();
  }

  // The piece of task `index`; tasks are taken one after the other.
  Piece take(std::size_t index) {
    std::unique_lock lock(mutex_);
    Piece& slot = pieces_[index % window_];
    done_.wait(lock, [&] { return slot.ready; });
    Piece p = std::move(slot);
    slot = Piece{};
    ++taken_;
    lock.unlock();
    wanted_.notify_all();
    return p;
  }

 private:
  bool tasks_left() const { return entry_ < inputs_.count(); }

  // The next task; call with the lock held and tasks left.
  Task next_task() {
    const std::uint64_t size = inputs_.size(entry_);
    Task t;
    t.entry = entry_;
    if (size <= WHOLE_LIMIT) {
      t = {entry_, 0, size, true, true};
      ++entry_;
      return t;
    }
    t = {entry_, offset_, std::min(CHUNK, size - offset_), false, offset_ + CHUNK >= size};
    offset_ += CHUNK;
    if (offset_ >= size) {
      ++entry_;
      offset_ = 0;
    }
    return t;
  }

  void work() {
    WorkerState state;
    for (;;) {
      std::size_t index;
      Task t;
      {
        std::unique_lock lock(mutex_);
        wanted_.wait(lock, [&] { return stop_ || !tasks_left() || next_ < taken_ + window_; });
        if (stop_ || !tasks_left()) return;
        index = next_++;
        t = next_task();
      }
      ZipInput in;
      in.path = inputs_.path(t.entry);
      Piece p = state.compressor ? run_task(t, in, state) : Piece{};
      if (!state.compressor) p.error = "cannot start the compressor";
      p.ready = true;
      {
        std::lock_guard lock(mutex_);
        pieces_[index % window_] = std::move(p);
      }
      done_.notify_all();
    }
  }

  const Inputs& inputs_;
  const std::size_t window_;
  std::vector<Piece> pieces_;
  std::mutex mutex_;
  std::condition_variable wanted_, done_;
  std::size_t next_ = 0, taken_ = 0;
  std::size_t entry_ = 0;
  std::uint64_t offset_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// Buffered positional writes, with going back for headers filled in later.
class Output {
 public:
  explicit Output(int fd) : fd_(fd) {}
  std::uint64_t pos() const { return start_ + buffer_.size(); }
  std::string write(std::string_view data) {
    buffer_.append(data);
    return buffer_.size() >= (1u << 20) ? flush() : std::string();
  }
  std::string flush() {
    std::size_t done = 0;
    while (done < buffer_.size()) {
      const ssize_t n = ::pwrite(fd_, buffer_.data() + done, buffer_.size() - done, static_cast<off_t>(start_ + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return describe_errno("cannot write the archive");
      done += static_cast<std::size_t>(n);
    }
    start_ += buffer_.size();
    buffer_.clear();
    return {};
  }
  // Continues writing at `pos`, dropping whatever followed it.
  std::string rewind(std::uint64_t pos) {
    std::string err = flush();
    start_ = pos;
    return err;
  }
  std::string patch(std::uint64_t at, const std::string& bytes) {
    std::string err = flush();
    if (!err.empty()) return err;
    if (::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(at)) != static_cast<ssize_t>(bytes.size()))
      return describe_errno("cannot write the archive");
    return {};
  }
  std::string finish() {
    std::string err = flush();
    if (err.empty() && ::ftruncate(fd_, static_cast<off_t>(start_)) != 0)
      err = describe_errno("cannot write the archive");
    return err;
  }

 private:
  int fd_;
  std::uint64_t start_ = 0;
  std::string buffer_;
};

// An entry as the central directory records it.
struct Entry {
  std::uint16_t flags = FLAGS;
  std::uint16_t time = 0, date = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0, size = 0, offset = 0;
  bool zip64_room = false;  // its local header carries ZIP64 sizes
};

void set_dos_time(Entry& e, std::time_t mtime) {
  const std::time_t t = zip_entry_time(mtime);
  std::tm tm{};
  localtime_r(&t, &tm);
  e.date = static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  e.time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec >> 1));
}

// The CRC and sizes as the local header holds them (offset 14 onwards),
// followed by its ZIP64 sizes when it has room for them.
std::string local_sizes(const Entry& e) {
  std::string s;
  put32(s, e.crc);
  put32(s, e.zip64_room ? clamp32(U32_MAX) : static_cast<std::uint32_t>(e.compressed));
  put32(s, e.zip64_room ? clamp32(U32_MAX) : static_cast<std::uint32_t>(e.size));
  return s;
}

std::string local_header(const Entry& e, const std::string& name) {
  std::string s;
  put32(s, 0x04034b50);
  put16(s, e.zip64_room ? NEEDS_ZIP64 : NEEDS);
  put16(s, e.flags);
  put16(s, DEFLATE);
  put16(s, e.time);
  put16(s, e.date);
  s += local_sizes(e);
  put16(s, static_cast<std::uint16_t>(name.size()));
  put16(s, e.zip64_room ? 20 : 0);
  s += name;
  if (e.zip64_room) {
    put16(s, 0x0001);
    put16(s, 16);
    put64(s, e.size);
    put64(s, e.compressed);
  }
  return s;
}

// Fills in the local header of `e` once its data is written.
std::string patch_local_header(Output& out, const Entry& e, const std::string& name) {
  if (!e.zip64_room && (e.size >= U32_MAX || e.compressed >= U32_MAX))
    return "cannot write " + name + ": the file grew past 4 GiB while it was read";
  std::string err = out.patch(e.offset + 14, local_sizes(e));
  if (err.empty() && e.zip64_room) {
    std::string sizes;
    put64(sizes, e.size);
    put64(sizes, e.compressed);
    err = out.patch(e.offset + 30 + name.size() + 4, sizes);
  }
  return err;
}

void append_central_record(std::string& s, const Entry& e, const std::string& name) {
  std::string extra;
  if (e.size >= U32_MAX) put64(extra, e.size);
  if (e.compressed >= U32_MAX) put64(extra, e.compressed);
  if (e.offset >= U32_MAX) put64(extra, e.offset);
  put32(s, 0x02014b50);
  put16(s, MADE_BY);
  put16(s, extra.empty() ? NEEDS : NEEDS_ZIP64);
  put16(s, e.flags);
  put16(s, DEFLATE);
  put16(s, e.time);
  put16(s, e.date);
  put32(s, e.crc);
  put32(s, clamp32(e.compressed));
  put32(s, clamp32(e.size));
  put16(s, static_cast<std::uint16_t>(name.size()));
  put16(s, static_cast<std::uint16_t>(extra.empty() ? 0 : extra.size() + 4));
  put16(s, 0);  // comment
  put16(s, 0);  // disk
  put16(s, 0);  // internal attributes
  put32(s, EXTERNAL_ATTRIBUTES);
  put32(s, clamp32(e.offset));
  s += name;
  if (!extra.empty()) {
    put16(s, 0x0001);
    put16(s, static_cast<std::uint16_t>(extra.size()));
    s += extra;
  }
}

std::string end_records(std::uint64_t count, std::uint64_t directory_offset, std::uint64_t directory_size) {
  std::string s;
  if (count > 0xFFFF || directory_offset >= U32_MAX || directory_size >= U32_MAX) {
    const std::uint64_t zip64_end = directory_offset + directory_size;
    put32(s, 0x06064b50);
    put64(s, 44);
    put16(s, NEEDS_ZIP64);
    put16(s, NEEDS_ZIP64);
    put32(s, 0);
    put32(s, 0);
    put64(s, count);
    put64(s, count);
    put64(s, directory_size);
    put64(s, directory_offset);
    put32(s, 0x07064b50);
    put32(s, 0);
    put64(s, zip64_end);
    put32(s, 1);
  }
  put32(s, 0x06054b50);
  put16(s, 0);
  put16(s, 0);
  put16(s, static_cast<std::uint16_t>(std::min<std::uint64_t>(count, 0xFFFF)));
  put16(s, static_cast<std::uint16_t>(std::min<std::uint64_t>(count, 0xFFFF)));
  put32(s, clamp32(directory_size));
  put32(s, clamp32(directory_offset));
  put16(s, 0);
  return s;
}

// Writes the data of `in` as one deflate stream, reading the file to its end
// now; sets the CRC and sizes of `e`.
std::string stream_entry(Output& out, const ZipInput& in, Entry& e) {
  std::string error;
  Fd file;
  file.fd = open_regular(in.path, error);
  if (file.fd < 0) return error;
  Deflater deflater;
  if (!deflater.reset()) return "cannot compress " + in.path;
  std::string input, output;
  std::uint64_t offset = 0;
  e.crc = 0;
  e.size = e.compressed = 0;
  for (;;) {
    if (!(error = read_at(file.fd, offset, CHUNK, input, in.path)).empty()) return error;
    offset += input.size();
    const bool end = input.empty();
    e.crc = static_cast<std::uint32_t>(libdeflate_crc32(e.crc, input.data(), input.size()));
    output.clear();
    if (!deflater.feed(input, end ? Z_FINISH : Z_NO_FLUSH, output)) return "cannot compress " + in.path;
    e.compressed += output.size();
    if (!(error = out.write(output)).empty()) return error;
    if (end) break;
  }
  e.size = offset;
  return {};
}

}  // namespace

std::time_t zip_entry_time(std::time_t mtime) {
  std::tm tm{};
  if (!localtime_r(&mtime, &tm))
    return mtime < 0 ? local_time_of(1980, 1, 1, 0, 0, 0) : local_time_of(2107, 12, 31, 23, 59, 58);
  if (tm.tm_year + 1900 < 1980) return local_time_of(1980, 1, 1, 0, 0, 0);
  if (tm.tm_year + 1900 > 2107) return local_time_of(2107, 12, 31, 23, 59, 58);
  return mtime;
}

namespace {

// The archive, or an error text.
template <class Inputs>
std::string write_archive(const Inputs& inputs, int fd) {
  std::size_t task_total = 0;
  for (std::size_t i = 0; i < inputs.count(); ++i) task_total += task_count(inputs.size(i));
  const unsigned workers = static_cast<unsigned>(
      std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, std::max<std::size_t>(task_total, 1)));
  Compressors<Inputs> compressors(inputs, workers);
  Output out(fd);
  // What each central directory record needs, in blocks that never move.
  std::deque<Entry> entries;
  std::string err;
  std::size_t first_task = 0;
  for (std::size_t i = 0; i < inputs.count(); ++i) {
    const std::string name(inputs.name(i));
    const std::uint64_t listed_size = inputs.size(i);
    Entry& e = entries.emplace_back();
    if (!is_ascii(name) && is_valid_utf8(name)) e.flags |= FLAG_UTF8;
    set_dos_time(e, inputs.mtime(i));
    e.offset = out.pos();
    e.zip64_room = listed_size >= ZIP64_ROOM_FROM;
    const std::size_t count = task_count(listed_size);
    const std::size_t first = first_task;
    first_task += count;
    bool changed = false;
    if (listed_size <= WHOLE_LIMIT) {
      Piece p = compressors.take(first);
      if (!p.error.empty()) return p.error;
      changed = p.changed;
      if (!changed) {
        e.crc = p.crc;
        e.size = p.in_size;
        e.compressed = p.data.size();
        if (!(err = out.write(local_header(e, name))).empty() || !(err = out.write(p.data)).empty()) return err;
      } else if (!(err = out.write(local_header(e, name))).empty()) {
        return err;
      }
    } else {
      if (!(err = out.write(local_header(e, name))).empty()) return err;
      const std::uint64_t data_start = out.pos();
      std::uint32_t tail_crc = 0;
      for (std::size_t k = 0; k < count; ++k) {
        Piece p = compressors.take(first + k);
        if (!p.error.empty()) return p.error;
        if (changed) continue;
        // A piece primed with other bytes than its predecessor read would
        // not decompress to what its CRC covers.
        if (p.changed || (k > 0 && p.dictionary_crc != tail_crc)) {
          changed = true;
          if (!(err = out.rewind(data_start)).empty()) return err;
          continue;
        }
        e.crc = static_cast<std::uint32_t>(crc32_combine(e.crc, p.crc, static_cast<z_off_t>(p.in_size)));
        e.size += p.in_size;
        e.compressed += p.data.size();
        tail_crc = p.tail_crc;
        if (!(err = out.write(p.data)).empty()) return err;
      }
    }
    // The file changed since it was listed: read it again, as it is now.
    if (changed) {
      ZipInput in;
      in.path = inputs.path(i);
      if (!(err = stream_entry(out, in, e)).empty()) return err;
    }
    if (changed || count > 1)
      if (!(err = patch_local_header(out, e, name)).empty()) return err;
  }
  const std::uint64_t directory_offset = out.pos();
  std::string record;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    record.clear();
    append_central_record(record, entries[i], std::string(inputs.name(i)));
    if (!(err = out.write(record)).empty()) return err;
  }
  const std::uint64_t directory_size = out.pos() - directory_offset;
  if (!(err = out.write(end_records(inputs.count(), directory_offset, directory_size))).empty()) return err;
  return out.finish();
}

}  // namespace

ZipInputList::ZipInputList(std::string root) : root_(std::move(root)) {
  if (!root_.empty() && root_.back() != '/') root_ += '/';
}

const char* ZipInputList::keep(std::string_view text) {
  constexpr std::size_t BLOCK = 256u << 10;
  if (text.size() > block_left_ || !next_) {
    const std::size_t block = std::max(BLOCK, text.size());
    blocks_.emplace_back(new char[block]);
    next_ = blocks_.back().get();
    block_left_ = block;
  }
  if (!text.empty()) std::memcpy(next_, text.data(), text.size());
  const char* at = next_;
  next_ += text.size();
  block_left_ -= text.size();
  return at;
}

void ZipInputList::add(std::string_view name, std::string_view path, std::uint64_t size, std::time_t mtime) {
  Item item{keep(name), nullptr, static_cast<std::uint32_t>(name.size()), 0, size, mtime};
  const bool joined = path.size() == root_.size() + name.size() && path.starts_with(root_) && path.ends_with(name);
  if (!joined) {
    item.path = keep(path);
    item.path_length = static_cast<std::uint32_t>(path.size());
  }
  items_.push_back(item);
}

std::string ZipInputList::path(std::size_t i) const {
  const Item& item = items_[i];
  if (item.path) return std::string(item.path, item.path_length);
  std::string p = root_;
  p += name(i);
  return p;
}

Status write_zip_archive(const std::vector<ZipInput>& inputs, int fd) {
  const std::string err = write_archive(VectorInputs{inputs}, fd);
  return err.empty() ? Status() : Status(StatusCode::io, err);
}

Status write_zip_archive(const ZipInputList& inputs, int fd) {
  const std::string err = write_archive(inputs, fd);
  return err.empty() ? Status() : Status(StatusCode::io, err);
}

}  // namespace nd
