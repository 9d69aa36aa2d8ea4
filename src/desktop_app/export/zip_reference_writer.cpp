/*
 * Builds a zip archive in memory with libzip. Each input becomes a callback source that libzip
 * owns once it is added, and an in-memory buffer source receives the finished bytes. Adding
 * entries only records them: the files are opened, read and deflated inside zip_close, so a
 * missing file shows up there. The buffer is then read back into the caller's string. An empty
 * error text means success all the way up to the returned Status.
 */
#include "export/zip_reference_writer.h"

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "common/file_io.h"
#include "common/utf8.h"

namespace nd {

namespace {

// A libzip source that reads its file whole when opened and drops the bytes
// when closed; its size is the listed one until the file has been read.
struct FileSource {
  std::string path;
  zip_uint64_t size = 0;
  std::time_t mtime = 0;
  std::string data;
  zip_uint64_t pos = 0;
  zip_error_t error;
  std::string* first_failure;  // the builder's, for a readable diagnostic
};

zip_int64_t file_source(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* s = static_cast<FileSource*>(user);
  switch (cmd) {
    case ZIP_SOURCE_OPEN: {
      const Status read = read_whole_file(s->path, s->data);
      if (!read.ok()) {
        if (s->first_failure->empty()) *s->first_failure = "cannot read " + read.message();
        zip_error_set(&s->error, ZIP_ER_READ, 0);
        return -1;
      }
      // From here the size is what was really read, so a file that changed since it was listed is
      // still described correctly.
      s->size = s->data.size();
      s->pos = 0;
      return 0;
    }
    case ZIP_SOURCE_READ: {
      // Returning 0 is how libzip learns of the end: with 10 bytes, pos 8 and len 4 this gives 2,
      // then 0.
      const zip_uint64_t n = std::min<zip_uint64_t>(len, s->data.size() - s->pos);
      std::memcpy(data, s->data.data() + s->pos, n);
      s->pos += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE: std::string().swap(s->data); return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
      st->size = s->size;
      st->mtime = s->mtime;
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&s->error, data, len);
    // Sent when the last reference to the source goes; the state deletes itself, so nobody may use
    // it afterwards.
    case ZIP_SOURCE_FREE:
      zip_error_fini(&s->error);
      delete s;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default: zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0); return -1;
  }
}

// The text belongs to the error, so it is copied before the error is cleaned up.
std::string libzip_error(zip_error_t* error) {
  const std::string text = zip_error_strerror(error);
  zip_error_fini(error);
  return text;
}

// Without the cast, a byte such as 0xC3 is negative where char is signed and would pass as ASCII.
bool is_ascii(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

namespace {

// The archive, or an error text.
std::string build_archive(const std::vector<ZipInput>& inputs, std::string& out) {
  if (inputs.empty()) {
    // libzip writes nothing at all for an archive without entries.
    out.assign("PK\x05\x06", 4);
    // These zeros complete the 22-byte end of central directory record: no entries, no comment.
    out.append(18, '\0');
    return {};
  }
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!buffer) return libzip_error(&error);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (!archive) {
    zip_source_free(buffer);
    return libzip_error(&error);
  }
  zip_error_fini(&error);
  zip_source_keep(buffer);  // read back after closing the archive
  // Drops both references, the archive's and the one kept above. The text is already a copy, as
  // zip_strerror points into the archive.
  const auto fail = [&](std::string text) {
    zip_discard(archive);
    zip_source_free(buffer);
    return text;
  };

  std::string read_failure;
  for (const auto& in : inputs) {
    auto* state = new FileSource{in.path, in.size, zip_entry_time(in.mtime), {}, 0, {}, &read_failure};
    zip_error_init(&state->error);
    zip_error_t create_error;
    zip_error_init(&create_error);
    zip_source_t* source = zip_source_function_create(file_source, state, &create_error);
    if (!source) {
      // No source exists to send ZIP_SOURCE_FREE, so the state is released by hand.
      zip_error_fini(&state->error);
      delete state;
      return fail(libzip_error(&create_error));
    }
    zip_error_fini(&create_error);
    // Non-ASCII UTF-8 names get the UTF-8 flag; other names go as they are.
    const zip_flags_t encoding = is_ascii(in.name) || !is_valid_utf8(in.name) ? ZIP_FL_ENC_RAW : ZIP_FL_ENC_UTF_8;
    // The archive owns the source only on success. Without an overwrite flag, a name entered twice
    // fails here.
    const zip_int64_t index = zip_file_add(archive, in.name.c_str(), source, encoding);
    if (index < 0) {
      zip_source_free(source);
      return fail(in.name + ": " + zip_strerror(archive));
    }
    const auto i = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive, i, ZIP_CM_DEFLATE, 0) < 0 ||
        zip_file_set_mtime(archive, i, state->mtime, 0) < 0)
      return fail(in.name + ": " + zip_strerror(archive));
  }
  // A failed close leaves the archive open, so fail still has to discard it. The recorded read
  // failure is preferred because it carries the reader's own message.
  if (zip_close(archive) < 0) {
    std::string text = read_failure.empty() ? std::string(zip_strerror(archive)) : read_failure;
    return fail(text);
  }

  zip_stat_t st;
  // The archive is gone after a successful close; only the buffer reference is left to release, so
  // fail must not be used.
  if (zip_source_open(buffer) < 0 || zip_source_stat(buffer, &st) < 0) {
    std::string text = zip_error_strerror(zip_source_error(buffer));
    zip_source_free(buffer);
    return text;
  }
  out.resize(st.size);
  const zip_int64_t n = zip_source_read(buffer, out.data(), st.size);
  zip_source_close(buffer);
  zip_source_free(buffer);
  if (n < 0 || static_cast<zip_uint64_t>(n) != st.size) return "cannot read the archive back";
  return {};
}

}  // namespace

Status build_zip_archive_with_libzip(const std::vector<ZipInput>& inputs, std::string& out) {
  const std::string err = build_archive(inputs, out);
  return err.empty() ? Status() : Status(StatusCode::io, err);
}

}  // namespace nd
