/*
 * Extracts links, headings, block ids and tags from the Markdown text of a note. `scan_note` first
 * reads the front matter, then makes a masked copy in which front matter, code and comments are
 * blanked out. The scanners look for syntax in that copy and, where the original wording matters,
 * read it from the text at the same offsets. This works only while both strings have the same
 * length and the same line breaks. Offsets are in bytes and line numbers start at 1.
 */
#include "dialect/note_scan.h"

#include <algorithm>
#include <unordered_set>

#include "common/utf8.h"
#include "dialect/name_fold.h"

namespace nd {

namespace {

// Overwrites in place and leaves line breaks alone, so offsets and line numbers in the mask stay
// those of the text.
void blank(std::string& s, std::size_t b, std::size_t e) {
  e = std::min(e, s.size());
  for (std::size_t i = b; i < e; ++i)
    if (s[i] != '\n') s[i] = ' ';
}

std::size_t line_end(std::string_view s, std::size_t pos) {
  const std::size_t e = s.find('\n', pos);
  return e == std::string_view::npos ? s.size() : e;
}

std::size_t next_line(std::string_view s, std::size_t pos) {
  const std::size_t e = s.find('\n', pos);
  return e == std::string_view::npos ? s.size() : e + 1;
}

// A fence line at `pos` (a line start): up to three spaces, then three or
// more "`" or "~". Gives the fence character and length (0: no fence).
std::size_t fence_at(std::string_view s, std::size_t pos, char& ch) {
  std::size_t i = pos;
  while (i < s.size() && i - pos < 3 && s[i] == ' ') ++i;
  if (i >= s.size() || (s[i] != '`' && s[i] != '~')) return 0;
  ch = s[i];
  std::size_t n = 0;
  while (i + n < s.size() && s[i + n] == ch) ++n;
  // One or two backticks are inline code, and one or two tildes are ordinary text.
  if (n < 3) return 0;
  if (ch == '`') {
    const std::string_view info = s.substr(i + n, line_end(s, i + n) - (i + n));
    if (info.find('`') != std::string_view::npos) return 0;  // inline code, not a fence
  }
  return n;
}

// True when the line at `pos` closes a fence of `n` times `ch`.
bool closes_fence(std::string_view s, std::size_t pos, char ch, std::size_t n) {
  std::size_t i = pos;
  while (i < s.size() && i - pos < 3 && s[i] == ' ') ++i;
  std::size_t k = 0;
  while (i + k < s.size() && s[i + k] == ch) ++k;
  // A longer run closes too: four backticks end a fence of three, but not the other way round.
  // Anything but blanks after the run makes it a line of the code.
  if (k < n) return false;
  for (std::size_t j = i + k; j < s.size() && s[j] != '\n'; ++j)
    if (s[j] != ' ' && s[j] != '\t' && s[j] != '\r') return false;
  return true;
}

// The end of the inline code opened by `k` backticks before `from`: past
// the next run of exactly `k`, within the paragraph; npos when none.
std::size_t code_span_end(std::string_view s, std::size_t from, std::size_t k) {
  std::size_t i = from;
  while (i < s.size()) {
    if (s[i] == '\n') {
      // Looks ahead over a line of nothing but blanks, so a stray backtick cannot pair with one in
      // a later paragraph.
      std::size_t j = i + 1;
      while (j < s.size() && (s[j] == ' ' || s[j] == '\t' || s[j] == '\r')) ++j;
      if (j >= s.size() || s[j] == '\n') return std::string_view::npos;  // a blank line ends the paragraph
    }
    if (s[i] != '`') {
      ++i;
      continue;
    }
    std::size_t n = 0;
    while (i + n < s.size() && s[i + n] == '`') ++n;
    // Runs of another length belong to the code and are skipped whole. With "``a`b``" and `k` = 2
    // the single backtick is passed over and the result is 7.
    if (n == k) return i + n;
    i += n;
  }
  return std::string_view::npos;
}

bool is_space_byte(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Offsets of line starts, for line numbers.
class Lines {
 public:
  explicit Lines(std::string_view s) {
    starts_.push_back(0);
    for (std::size_t i = 0; i < s.size(); ++i)
      if (s[i] == '\n') starts_.push_back(i + 1);
  }
  std::uint32_t line_of(std::size_t offset) const {
    return static_cast<std::uint32_t>(std::upper_bound(starts_.begin(), starts_.end(), offset) - starts_.begin());
  }

 private:
  std::vector<std::size_t> starts_;
};

struct Trimmed {
  std::size_t b, e;
};

// Returns offsets, not a copy, because the callers also report where the trimmed part lies in the
// text. An all-blank range comes back empty.
Trimmed trim_range(std::string_view s, std::size_t b, std::size_t e) {
  while (b < e && is_space_byte(s[b])) ++b;
  while (e > b && is_space_byte(s[e - 1])) --e;
  return {b, e};
}

// A wiki link whose "[[" is at `b`; false when none closes on its line.
bool read_wiki(std::string_view text, std::string_view masked, std::size_t b, NoteLink& l, std::size_t& past) {
  // Brackets and "|" are looked up in the mask, so those inside code do not count, while the parts
  // themselves are copied from `text`.
  const std::size_t stop = line_end(masked, b);
  const std::size_t close = masked.find("]]", b + 2);
  if (close == std::string_view::npos || close >= stop) return false;
  past = close + 2;
  const std::size_t in_b = b + 2;
  std::size_t sep = masked.find('|', in_b);
  std::size_t target_end = close, display_b = close;
  if (sep != std::string_view::npos && sep < close) {
    display_b = sep + 1;
    target_end = sep > in_b && text[sep - 1] == '\\' ? sep - 1 : sep;  // "\|" inside a table cell
  }
  // A "#" after the "|" belongs to the display text. It lies beyond `target_end` and is treated as
  // no "#" at all.
  std::size_t hash = text.find('#', in_b);
  if (hash == std::string_view::npos || hash >= target_end) hash = target_end;
  const Trimmed name = trim_range(text, in_b, hash);
  l.form = LinkForm::wiki;
  l.embed = b > 0 && text[b - 1] == '!';
  // The range includes the "!" of an embed. In "![[a#b|c]]" `b` is 1, the "#" is at 4, the "|" at
  // 6 and `close` at 8, so the link spans 0 to 10 and the target 3 to 4.
  l.begin = static_cast<std::uint32_t>(l.embed ? b - 1 : b);
  l.end = static_cast<std::uint32_t>(past);
  l.target = std::string(text.substr(name.b, name.e - name.b));
  l.target_begin = static_cast<std::uint32_t>(name.b);
  l.target_end = static_cast<std::uint32_t>(name.e);
  if (hash < target_end) {
    const Trimmed sub = trim_range(text, hash + 1, target_end);
    l.subpath = std::string(text.substr(sub.b, sub.e - sub.b));
  }
  if (display_b < close) {
    const Trimmed d = trim_range(text, display_b, close);
    l.display = std::string(text.substr(d.b, d.e - d.b));
  }
  // "[[#Heading]]" counts, with an empty target and a subpath; "[[ ]]" does not.
  return !l.target.empty() || !l.subpath.empty();
}

// A Markdown link or image whose "[" is at `b`; false when it is not one or
// points at a URL.
bool read_markdown(std::string_view text, std::string_view masked, std::size_t b, NoteLink& l, std::size_t& past) {
  const std::size_t stop = line_end(masked, b);
  // Counts nested brackets, so the text of "[a [b] c](d.md)" ends at the last "]". A backslash
  // takes the next character out of the count.
  int depth = 0;
  std::size_t close = std::string_view::npos;
  for (std::size_t i = b; i < stop; ++i) {
    if (masked[i] == '\\') {
      ++i;
      continue;
    }
    if (masked[i] == '[') ++depth;
    if (masked[i] == ']' && --depth == 0) {
      close = i;
      break;
    }
  }
  if (close == std::string_view::npos || close + 1 >= stop || masked[close + 1] != '(') return false;
  std::size_t i = close + 2;
  while (i < stop && (masked[i] == ' ' || masked[i] == '\t')) ++i;
  std::size_t tb = i, te = i;
  bool angle = false;
  // Between "<" and ">" the destination may contain spaces; without them it ends at the first
  // white space.
  if (i < stop && masked[i] == '<') {
    const std::size_t gt = masked.find('>', i + 1);
    if (gt == std::string_view::npos || gt >= stop) return false;
    tb = i + 1;
    te = gt;
    i = gt + 1;
    angle = true;
  } else {
    // Balanced parentheses are part of the destination. In "(a(b).md)" the ")" after "b" brings
    // the count back to 0, and the last one, met at 0, ends it.
    int parens = 0;
    while (i < stop && !is_space_byte(masked[i])) {
      if (masked[i] == '\\' && i + 1 < stop) {
        i += 2;
        continue;
      }
      if (masked[i] == '(') ++parens;
      if (masked[i] == ')' && parens-- == 0) break;
      ++i;
    }
    te = i;
  }
  // An optional title, then ")".
  while (i < stop && (masked[i] == ' ' || masked[i] == '\t')) ++i;
  if (i < stop && (masked[i] == '"' || masked[i] == '\'')) {
    const std::size_t q = masked.find(masked[i], i + 1);
    if (q == std::string_view::npos || q >= stop) return false;
    i = q + 1;
    while (i < stop && (masked[i] == ' ' || masked[i] == '\t')) ++i;
  }
  if (i >= stop || masked[i] != ')') return false;
  // Must be set before the destination is checked: `url_spans` learns the extent of a refused URL
  // link from it.
  past = i + 1;
  const std::string_view dest = text.substr(tb, te - tb);
  if (dest.empty() || has_url_scheme(dest)) return false;
  // Split before decoding, so an encoded "#" stays in the name: "a%23b.md#c" gives the target
  // "a#b.md" and the subpath "c".
  const std::size_t hash = dest.find('#');
  l.form = LinkForm::markdown;
  l.embed = b > 0 && text[b - 1] == '!';
  l.begin = static_cast<std::uint32_t>(l.embed ? b - 1 : b);
  l.end = static_cast<std::uint32_t>(past);
  l.angle = angle;
  l.target = percent_decode(dest.substr(0, hash));
  // These offsets enclose the destination as written, still percent-encoded, so their distance can
  // differ from the length of `target`.
  l.target_begin = static_cast<std::uint32_t>(tb);
  l.target_end = static_cast<std::uint32_t>(hash == std::string_view::npos ? te : tb + hash);
  if (hash != std::string_view::npos) l.subpath = percent_decode(dest.substr(hash + 1));
  const Trimmed d = trim_range(text, b + 1, close);
  l.display = std::string(text.substr(d.b, d.e - d.b));
  return !l.target.empty() || !l.subpath.empty();
}

void scan_links(std::string_view text, std::string_view masked, std::size_t from, const Lines& lines,
                std::vector<NoteLink>& out) {
  std::size_t pos = masked.find('[', from);
  while (pos != std::string_view::npos && pos < masked.size()) {
    if (pos > 0 && masked[pos - 1] == '\\') {
      pos = masked.find('[', pos + 1);
      continue;
    }
    NoteLink l;
    std::size_t past = pos + 1;
    bool found = false;
    if (masked.compare(pos, 2, "[[") == 0) {
      std::size_t b = pos;
      while (b + 2 < masked.size() && masked[b + 2] == '[') ++b;  // "[[[x]]": the innermost pair
      found = read_wiki(text, masked, b, l, past);
      if (!found) past = pos + 2;
    } else {
      found = read_markdown(text, masked, pos, l, past);
      // Moves on by one bracket only, so a link nested in something that is not one is still
      // found, as in "[see [a](b.md)]". The same goes for an image inside a link to a URL.
      if (!found) past = pos + 1;
    }
    if (found) {
      l.line = lines.line_of(l.begin);
      out.push_back(std::move(l));
    }
    // After a link that was found the search resumes behind it, so links in its display text are
    // not listed separately.
    pos = masked.find('[', past);
  }
}

bool is_scheme_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-';
}

void scan_headings_and_blocks(std::string_view text, std::string_view masked, std::size_t from, const Lines& lines,
                              NoteFacts& f) {
  for (std::size_t pos = from; pos < masked.size(); pos = next_line(masked, pos)) {
    const std::size_t e = line_end(masked, pos);
    std::string_view line = masked.substr(pos, e - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t i = 0;
    while (i < line.size() && i < 3 && line[i] == ' ') ++i;
    std::size_t level = 0;
    while (i + level < line.size() && line[i + level] == '#') ++level;
    // Needs one to six "#" followed by a blank or the end of the line. "#tag" is therefore no
    // heading, while a lone "#" is an empty one.
    if (level >= 1 && level <= 6 && (i + level == line.size() || line[i + level] == ' ' || line[i + level] == '\t')) {
      // The wording comes from `text`, because inline code in a heading is blank in the mask.
      std::string_view t = text.substr(pos + i + level, line.size() - i - level);
      std::string h = trim_unicode(t);
      // A closing run of "#" is not part of the heading.
      const std::size_t hashes = h.find_last_not_of('#');
      // `hashes` is the last character that is not "#". In "Title ##" it is the space at 5, so
      // "Title" is left; in "C#" it is the "C", not a blank, and the "#" stays. A heading of
      // nothing but "#" becomes empty.
      if (hashes == std::string::npos)
        h.clear();
      else if (hashes + 1 < h.size() && (h[hashes] == ' ' || h[hashes] == '\t'))
        h = trim_unicode(std::string_view(h).substr(0, hashes));
      f.headings.push_back({static_cast<int>(level), std::move(h), lines.line_of(pos)});
    }
    // A block id: " ^id" at the end of a line, or a line of "^id" alone.
    std::size_t end = line.size();
    while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
    std::size_t b = end;
    while (b > 0 && (std::isalnum(static_cast<unsigned char>(line[b - 1])) || line[b - 1] == '-')) --b;
    // In "text ^a-1" the id starts at 6, with "^" at 5 and a space at 4. "x^2" fails because an
    // "x" stands before the "^".
    if (b < end && b > 0 && line[b - 1] == '^' && (b == 1 || line[b - 2] == ' ' || line[b - 2] == '\t'))
      f.blocks.push_back({std::string(line.substr(b, end - b)), lines.line_of(pos)});
  }
}

}  // namespace

// Goes through the text once, and whichever construct opens first hides the others inside it: a
// backtick in a comment opens no code, and a comment mark in a fence starts no comment.
std::string plain_text_mask(std::string_view text, std::size_t front_matter_end) {
  std::string out(text);
  blank(out, 0, front_matter_end);
  std::size_t pos = front_matter_end;
  bool line_start = true;
  while (pos < text.size()) {
    if (line_start) {
      line_start = false;
      char ch = 0;
      if (const std::size_t n = fence_at(text, pos, ch)) {
        // Without a closing line the fence runs to the end of the text.
        std::size_t close = next_line(text, pos);
        while (close < text.size() && !closes_fence(text, close, ch, n)) close = next_line(text, close);
        // Stops before the line break, so the next round sees it and sets `line_start` for the
        // line that follows.
        const std::size_t end = close < text.size() ? line_end(text, close) : text.size();
        blank(out, pos, end);
        pos = end;
        continue;
      }
    }
    const char c = text[pos];
    if (c == '\n') {
      line_start = true;
      ++pos;
    } else if (c == '\\' && pos + 1 < text.size() && text[pos + 1] == '`') {
      // An escaped backtick is passed over together with its backslash, so it cannot open code.
      pos += 2;
    } else if (c == '`') {
      std::size_t k = 0;
      while (pos + k < text.size() && text[pos + k] == '`') ++k;
      const std::size_t end = code_span_end(text, pos + k, k);
      if (end == std::string_view::npos) {
        // Skips the whole unmatched run. Going on by one character would try its shorter rest as
        // an opener.
        pos += k;
      } else {
        blank(out, pos, end);
        pos = end;
      }
    } else if (c == '<' && text.compare(pos, 4, "<!--") == 0) {
      const std::size_t e = text.find("-->", pos + 4);
      // An unclosed comment hides everything up to the end of the text, and so does an unclosed
      // "%%" below.
      const std::size_t end = e == std::string_view::npos ? text.size() : e + 3;
      blank(out, pos, end);
      pos = end;
    } else if (c == '%' && text.compare(pos, 2, "%%") == 0) {
      const std::size_t e = text.find("%%", pos + 2);
      const std::size_t end = e == std::string_view::npos ? text.size() : e + 2;
      blank(out, pos, end);
      pos = end;
    } else {
      ++pos;
    }
  }
  return out;
}

std::vector<std::string> scan_tags(std::string_view masked) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  std::size_t pos = masked.find('#');
  while (pos != std::string_view::npos) {
    // A tag begins at the start of the text or after white space, so the "#" in "a#b" begins none.
    bool after_space = pos == 0 || is_space_byte(masked[pos - 1]);
    if (!after_space && pos >= 3) {
      // Non-ASCII white space before it (ideographic space, NBSP, ...).
      std::size_t b = pos - 1;
      while (b > 0 && (static_cast<unsigned char>(masked[b]) & 0xC0) == 0x80) --b;
      // `b` has been moved back over UTF-8 continuation bytes to the first byte of the preceding
      // character, which can now be decoded as a whole.
      std::size_t p = b;
      after_space = is_unicode_space(next_code_point(masked, p));
    }
    std::size_t i = pos + 1, end = i;
    bool not_digits = false;
    while (after_space && i < masked.size()) {
      const std::size_t at = i;
      const char32_t cp = next_code_point(masked, i);
      if (cp == '_' || cp == '-' || cp == '/' || is_word_code_point(cp)) {
        // Digits and "/" alone make no tag: "#2024" and "#1/2" are refused, "#2024-01" is accepted
        // for its "-".
        if (cp < '0' || cp > '9') not_digits = not_digits || cp != '/';
        end = i;
      } else {
        i = at;
        break;
      }
    }
    while (end > pos + 1 && masked[end - 1] == '/') --end;
    if (after_space && end > pos + 1 && not_digits) {
      std::string tag(masked.substr(pos + 1, end - pos - 1));
      // Tags are returned in order of first appearance, and only exact repeats are dropped;
      // spellings that differ in case both stay.
      if (seen.insert(tag).second) out.push_back(std::move(tag));
    }
    // Continues where the tag ended, but at least one character further on, so the loop cannot
    // stand still.
    pos = masked.find('#', std::max(end, pos + 1));
  }
  return out;
}

// The form for comparing tags: "#Work/" and "work" give the same key.
std::string tag_key(std::string_view tag) {
  while (!tag.empty() && tag.back() == '/') tag.remove_suffix(1);
  while (!tag.empty() && tag.front() == '#') tag.remove_prefix(1);
  return fold_name(tag);
}

bool has_url_scheme(std::string_view t) {
  // An address that leaves out its scheme also points outside the notes.
  if (t.starts_with("//")) return true;
  if (t.empty() || !std::isalpha(static_cast<unsigned char>(t[0]))) return false;
  for (std::size_t i = 1; i < t.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(t[i]);
    // The colon alone decides, without "//", so "mailto:x" has a scheme. "notes/a:b.md" has none,
    // as the "/" comes before the colon.
    if (c == ':') return true;
    if (!std::isalnum(c) && c != '+' && c != '.' && c != '-') return false;
  }
  return false;
}

std::string percent_decode(std::string_view s) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A "%" without two hex digits after it is kept as it is, so "100%" survives. "%20" gives 2 *
    // 16 + 0 = 32, a space.
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  // Checked only at the end, since one character can be spread over several escapes, and decoded
  // bytes need not be valid UTF-8.
  return sanitize_utf8(out);
}

// The spans are not sorted and may overlap: the address inside a Markdown link is found again by
// the search for bare URLs.
std::vector<std::pair<std::uint32_t, std::uint32_t>> url_spans(std::string_view text, std::string_view masked) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  // Markdown links to URLs: read_markdown refuses them after reading their
  // whole form, which `past` then tells.
  for (std::size_t pos = masked.find('['); pos != std::string_view::npos; pos = masked.find('[', pos + 1)) {
    if (pos > 0 && masked[pos - 1] == '\\') continue;
    NoteLink l;
    std::size_t past = pos + 1;
    // Goes on only for a refused form that was read to its end. If `past` has not moved, the
    // bracket was no Markdown link at all.
    if (masked.compare(pos, 2, "[[") == 0 || read_markdown(text, masked, pos, l, past) || past <= pos + 1) continue;
    const std::size_t b = pos > 0 && masked[pos - 1] == '!' ? pos - 1 : pos;
    out.emplace_back(static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(past));
    // The loop adds one again, so the search resumes exactly at `past`.
    pos = past - 1;
  }
  // Bare URLs: a scheme, "://", then everything up to white space or "<>".
  for (std::size_t at = masked.find("://"); at != std::string_view::npos; at = masked.find("://", at + 3)) {
    std::size_t b = at;
    while (b > 0 && is_scheme_byte(masked[b - 1])) --b;
    // "://" with no scheme in front of it is not a URL.
    if (b == at) continue;
    std::size_t e = at + 3;
    while (e < masked.size() && !is_space_byte(masked[e]) && masked[e] != '<' && masked[e] != '>') ++e;
    out.emplace_back(static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(e));
  }
  return out;
}

NoteFacts scan_note(std::string_view text) {
  NoteFacts f;
  // Comes first because its `end` tells the mask what to blank and the scanners where the body
  // starts. Without front matter it is 0.
  f.front_matter = read_front_matter(text);
  const std::string masked = plain_text_mask(text, f.front_matter.end);
  const Lines lines(text);
  scan_links(text, masked, f.front_matter.end, lines, f.links);
  scan_headings_and_blocks(text, masked, f.front_matter.end, lines, f);
  // Can run over the whole mask, since the front matter is blank there and a YAML comment is not
  // taken for a tag.
  f.tags = scan_tags(masked);
  // Tags from the body come first. The check runs against the growing list, so repeats within the
  // front matter are dropped as well.
  for (const auto& t : f.front_matter.tags)
    if (std::find(f.tags.begin(), f.tags.end(), t) == f.tags.end()) f.tags.push_back(t);
  return f;
}

}  // namespace nd
