#include "parser/text_reader.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "common/file_io.h"
#include "common/regular_file.h"
#include "common/utf8.h"

namespace nd {
namespace {

bool valid_utf8(std::string_view s) {
  const std::size_t n = s.size();
  std::size_t pos = 0;
  while (pos < n) {
    // Plain ASCII eight bytes at a time; notes are mostly that.
    while (pos + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + pos, 8);
      if (word & 0x8080808080808080ULL) break;
      pos += 8;
    }
    if (pos >= n) break;
    if (static_cast<unsigned char>(s[pos]) < 0x80) {
      ++pos;
      continue;
    }
    bool invalid = false;
    next_code_point(s, pos, &invalid);
    if (invalid) return false;
  }
  return true;
}

// CR LF and lone CR to LF, in place.
void normalize_line_ends(std::string& s) {
  const auto first = s.find('\r');
  if (first == std::string::npos) return;
  std::size_t out = first;
  for (std::size_t in = first; in < s.size(); ++in) {
    if (s[in] == '\r') {
      s[out++] = '\n';
      if (in + 1 < s.size() && s[in + 1] == '\n') ++in;
    } else {
      s[out++] = s[in];
    }
  }
  s.resize(out);
}

// Strict conversion of all of `in` from `encoding` to UTF-8; with
// `cut_tail`, a sequence cut off at the end is left out instead of failing.
bool convert(const char* encoding, std::string_view in, std::string& out, bool cut_tail = false) {
  const iconv_t cd = iconv_open("UTF-8", encoding);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out.assign(in.size() + in.size() / 2 + 16, '\0');
  char* src = const_cast<char*>(in.data());
  std::size_t src_left = in.size();
  char* dst = out.data();
  std::size_t dst_left = out.size();
  bool ok = true;
  while (src_left > 0) {
    if (iconv(cd, &src, &src_left, &dst, &dst_left) != static_cast<std::size_t>(-1)) continue;
    if (errno == E2BIG) {
      const std::size_t used = out.size() - dst_left;
      out.resize(out.size() * 2);
      dst = out.data() + used;
      dst_left = out.size() - used;
      continue;
    }
    // EINVAL: a sequence cut off at the end
    if (errno == EINVAL && cut_tail) break;
    ok = false;  // EILSEQ, or EINVAL for a sequence cut off at the end
    break;
  }
  if (ok && iconv(cd, nullptr, nullptr, &dst, &dst_left) == static_cast<std::size_t>(-1)) ok = false;
  iconv_close(cd);
  if (!ok) return false;
  out.resize(out.size() - dst_left);
  return valid_utf8(out);
}

// The C library's GBK also reads a lone 0x80 as the euro sign, which the
// published table leaves undefined.
bool has_lone_0x80(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b == 0x80) return true;
    i += b < 0x80 ? 1 : 2;
  }
  return false;
}

bool decode_gbk(std::string_view bytes, std::string& out, bool cut_tail) {
  return !has_lone_0x80(bytes) && convert("GBK", bytes, out, cut_tail);
}

bool decode_utf16(std::string_view bytes, std::string& out, bool cut_tail) {
  if (bytes.size() < 2) return false;
  const auto b0 = static_cast<unsigned char>(bytes[0]);
  const auto b1 = static_cast<unsigned char>(bytes[1]);
  const char* encoding;
  if (b0 == 0xFF && b1 == 0xFE) {
    encoding = "UTF-16LE";
  } else if (b0 == 0xFE && b1 == 0xFF) {
    encoding = "UTF-16BE";
  } else {
    return false;
  }
  return convert(encoding, bytes.substr(2), out, cut_tail);
}

std::string decode_lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t start = pos;
    bool invalid = false;
    next_code_point(bytes, pos, &invalid);
    if (!invalid) out.append(bytes.substr(start, pos - start));
  }
  return out;
}

// Bytes at the end of `s` that start a UTF-8 sequence without finishing it.
std::size_t unfinished_utf8_tail(std::string_view s) {
  for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
    const auto b = static_cast<unsigned char>(s[s.size() - back]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

std::string decode(std::string bytes, bool cut_tail) {
  std::string text;
  const std::size_t tail = cut_tail ? unfinished_utf8_tail(bytes) : 0;
  if (valid_utf8(std::string_view(bytes).substr(0, bytes.size() - tail))) {
    bytes.resize(bytes.size() - tail);
    text = std::move(bytes);
  } else if (!decode_gbk(bytes, text, cut_tail) && !convert("GB2312", bytes, text, cut_tail) &&
             !decode_utf16(bytes, text, cut_tail)) {
    text = decode_lossy_utf8(bytes);
  }
  normalize_line_ends(text);
  return text;
}

}  // namespace

std::string decode_text_bytes(std::string bytes) {
  return decode(std::move(bytes), false);
}

std::string decode_text_prefix(std::string bytes) {
  return decode(std::move(bytes), true);
}

std::string extract_text_from_txt_or_md(const std::filesystem::path& path) {
  try {
    std::string bytes;
    if (!read_whole_file(path.string(), bytes).ok()) return {};
    return decode_text_bytes(std::move(bytes));
  } catch (...) {
    return {};
  }
}

}  // namespace nd

namespace nd {

std::string extract_text_from_txt_or_md(const std::filesystem::path& path, std::uint64_t max_bytes, bool& cut) {
  cut = false;
  try {
    const RegularFile file = RegularFile::open(path.string());
    if (!file.ok()) return {};
    // One byte past what is wanted tells whether more follows (the file may
    // have grown since it was measured).
    const std::uint64_t wanted = std::min(file.size(), max_bytes);
    std::string bytes;
    if (!file.read_range(0, wanted + 1, bytes).ok()) return {};
    if (bytes.size() <= wanted) return decode_text_bytes(std::move(bytes));
    cut = true;
    bytes.resize(wanted);
    return decode_text_prefix(std::move(bytes));
  } catch (...) {
    return {};
  }
}

}  // namespace nd
