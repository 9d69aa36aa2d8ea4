/*
 * Turns one file's text into links, tags, note facts, chunk ranges and ranking terms, and stores
 * that result as bytes. Reading and deriving meet in derive_from_text, which fixes the chunk
 * ranges; derive_search_terms later cuts the same ranges out of a text the caller supplies. Chunks
 * are offsets, not copies, so they only make sense with the text they were derived from. The
 * writing and reading halves share no description of the layout: each must handle the fields in
 * the same order as the other.
 */
#include "index/derived_file.h"

#include <string_view>

#include "common/utf8.h"
#include "index/search_tokens.h"
#include "index/unlinked_mentions.h"
#include "parser/extract_file_content.h"
#include "parser/file_extension.h"
#include "parser/tags.h"
#include "parser/wikilinks.h"
#include "search_engine/byte_codec.h"
#include "search_engine/chunker.h"

namespace nd {

namespace {

// Stored forms carry ranges cut with these two values and are read back without chunking again, so
// changing either calls for a new FORM_VERSION.
constexpr int CHUNK_SIZE = 400;
constexpr int CHUNK_OVERLAP = 50;

// The size test comes first because the subtraction would wrap for a name shorter than the ending.
bool ends_with(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Steps by code point, not byte, so that a space outside ASCII is seen whole; next_code_point
// moves `pos` on.
bool has_non_space(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size())
    if (!is_unicode_space(next_code_point(text, pos))) return true;
  return false;
}

}  // namespace

namespace {

// Counts capacity rather than size, since that is what the vectors and strings hold. A short
// string stored inside its own object is counted twice, which errs on the high side.
std::size_t facts_bytes(const NoteFacts& f) {
  std::size_t n = sizeof(f) + f.links.capacity() * sizeof(NoteLink) + f.headings.capacity() * sizeof(Heading) +
                  f.blocks.capacity() * sizeof(BlockId) + f.term_keys.capacity() * sizeof(std::uint32_t);
  for (const auto& l : f.links) n += l.target.capacity() + l.subpath.capacity() + l.display.capacity();
  for (const auto* v : {&f.tags, &f.front_matter.tags, &f.front_matter.aliases})
    for (const auto& s : *v) n += sizeof(s) + s.capacity();
  for (const auto& h : f.headings) n += h.text.capacity();
  for (const auto& b : f.blocks) n += b.id.capacity();
  if (!f.front_matter.properties.is_null()) n += 2 * f.front_matter.properties.dump().size();  // a rough bound
  return n;
}

}  // namespace

std::size_t DerivedFile::bytes() const {
  // sizeof(*this) already includes the chat_terms object, so its own size is taken off again.
  std::size_t n = sizeof(*this) + text.capacity() + pieces.capacity() * sizeof(TextRange) +
                  piece_starts.capacity() * sizeof(std::uint32_t) + chat_terms.bytes() - sizeof(chat_terms);
  for (const auto& v : {&links, &tags})
    for (const auto& s : *v) n += sizeof(s) + s.capacity();
  // Facts are shared between a DerivedFile and its text-less copy, and each of them counts the
  // facts in full.
  if (facts) n += facts_bytes(*facts);
  return n;
}

std::string DerivedFile::chunk(std::size_t i, std::string_view full_text) const {
  std::string out;
  for_each_piece(i, full_text, [&](std::string_view piece) {
    // The separator depends on `out` having content: "ab" and "cd" give "ab\ncd", while an empty
    // first piece adds no LF.
    if (!out.empty()) out.push_back('\n');
    out.append(piece);
  });
  return out;
}

// The copy's ranges still refer to the text left behind, so its chunks need the overload that
// takes `full_text`; chunk(i) alone gives an empty string. Members are copied one by one to avoid
// duplicating the text, and `facts` is shared rather than cloned.
DerivedFile DerivedFile::without_text_copy(const FileKey& file_key) const {
  DerivedFile d;
  d.without_text = true;
  d.key = file_key;
  d.links = links;
  d.tags = tags;
  d.facts = facts;
  d.pieces = pieces;
  d.piece_starts = piece_starts;
  d.chat_terms = chat_terms;
  return d;
}

std::size_t SearchTerms::bytes() const {
  return sizeof(*this) + postings.bytes() - sizeof(postings) + title.capacity() +
         title_terms.capacity() * sizeof(std::uint32_t);
}

SearchTerms derive_search_terms(const DerivedFile& d, std::string_view full_text, const std::string& title) {
  SearchTerms s;
  std::vector<std::vector<std::uint32_t>> chunk_terms;
  chunk_terms.reserve(d.chunk_count());
  for (std::size_t i = 0; i < d.chunk_count(); ++i) {
    // LF separates terms, so a chunk's terms are its pieces' terms in turn.
    std::vector<std::uint32_t> ids;
    d.for_each_piece(i, full_text, [&](std::string_view piece) {
      const auto more = term_ids(search_tokens(piece));
      ids.insert(ids.end(), more.begin(), more.end());
    });
    // Pushed even when the chunk yields no terms, so that chunk numbers in the postings match
    // those of `d`.
    chunk_terms.push_back(std::move(ids));
  }
  s.postings = FilePostings::build(chunk_terms);
  s.title = title;
  s.title_terms = term_ids(search_tokens(title));
  s.title_terms.shrink_to_fit();
  return s;
}

namespace {
// Written first and compared before anything else is read. Raise it when the layout changes, or
// when the same text would derive differently, so that older stored forms are refused.
constexpr std::uint32_t FORM_VERSION = 3;

void write_texts(ByteWriter& out, const std::vector<std::string>& list) {
  out.number<std::uint64_t>(list.size());
  for (const auto& s : list) out.text(s);
}

// The count may be damaged, so nothing is reserved from it and the loop also ends once a read
// fails. The caller has to check ok() before using the list.
std::vector<std::string> read_texts(ByteReader& in) {
  std::vector<std::string> list;
  const auto n = in.number<std::uint64_t>();
  for (std::uint64_t i = 0; i < n && in.ok(); ++i) list.push_back(in.text());
  return list;
}

// A leading 0 or 1 byte keeps "no facts" apart from facts that are present but empty.
void write_facts(ByteWriter& out, const NoteFacts* f) {
  out.number<std::uint8_t>(f ? 1 : 0);
  if (!f) return;
  out.number<std::uint64_t>(f->links.size());
  for (const auto& l : f->links) {
    out.number<std::uint8_t>(static_cast<std::uint8_t>(l.form));
    out.number<std::uint8_t>(l.embed);
    out.number<std::uint8_t>(l.angle);
    for (const std::uint32_t v : {l.begin, l.end, l.target_begin, l.target_end, l.line}) out.number(v);
    out.text(l.target);
    out.text(l.subpath);
    out.text(l.display);
  }
  write_texts(out, f->tags);
  const FrontMatter& fm = f->front_matter;
  out.number<std::uint8_t>(fm.present);
  out.number<std::uint64_t>(fm.end);
  // Empty text stands for null properties. It can't be confused with a value, as even an empty
  // object dumps to "{}".
  out.text(fm.properties.is_null() ? std::string() : fm.properties.dump());
  write_texts(out, fm.tags);
  write_texts(out, fm.aliases);
  out.text(fm.error);
  out.number<std::uint64_t>(f->headings.size());
  for (const auto& h : f->headings) {
    out.number<std::uint32_t>(static_cast<std::uint32_t>(h.level));
    out.number(h.line);
    out.text(h.text);
  }
  out.number<std::uint64_t>(f->blocks.size());
  for (const auto& b : f->blocks) {
    out.number(b.line);
    out.text(b.id);
  }
  out.array(f->term_keys);
}

// Null is a valid result, meaning the file has no facts, so unparsable properties are reported
// through `bad`. Reads past the end are not: they show only in in.ok(), and the caller tests both.
std::shared_ptr<const NoteFacts> read_facts(ByteReader& in, bool& bad) {
  if (in.number<std::uint8_t>() == 0) return nullptr;
  auto f = std::make_shared<NoteFacts>();
  const auto links = in.number<std::uint64_t>();
  for (std::uint64_t i = 0; i < links && in.ok(); ++i) {
    NoteLink l;
    // Any non-zero byte reads as markdown, so a third link form would need a change here and a new
    // FORM_VERSION.
    l.form = in.number<std::uint8_t>() ? LinkForm::markdown : LinkForm::wiki;
    l.embed = in.number<std::uint8_t>() != 0;
    l.angle = in.number<std::uint8_t>() != 0;
    for (std::uint32_t* v : {&l.begin, &l.end, &l.target_begin, &l.target_end, &l.line})
      *v = in.number<std::uint32_t>();
    l.target = in.text();
    l.subpath = in.text();
    l.display = in.text();
    f->links.push_back(std::move(l));
  }
  f->tags = read_texts(in);
  FrontMatter& fm = f->front_matter;
  fm.present = in.number<std::uint8_t>() != 0;
  fm.end = static_cast<std::size_t>(in.number<std::uint64_t>());
  if (const std::string props = in.text(); !props.empty()) {
    // With exceptions turned off, malformed JSON comes back as a discarded value instead of
    // throwing.
    fm.properties = Json::parse(props, nullptr, false);
    if (fm.properties.is_discarded()) return bad = true, nullptr;
  }
  fm.tags = read_texts(in);
  fm.aliases = read_texts(in);
  fm.error = in.text();
  const auto headings = in.number<std::uint64_t>();
  for (std::uint64_t i = 0; i < headings && in.ok(); ++i) {
    Heading h;
    h.level = static_cast<int>(in.number<std::uint32_t>());
    h.line = in.number<std::uint32_t>();
    h.text = in.text();
    f->headings.push_back(std::move(h));
  }
  const auto blocks = in.number<std::uint64_t>();
  for (std::uint64_t i = 0; i < blocks && in.ok(); ++i) {
    BlockId b;
    b.line = in.number<std::uint32_t>();
    b.id = in.text();
    f->blocks.push_back(std::move(b));
  }
  f->term_keys = in.array<std::uint32_t>();
  return f;
}

}  // namespace

// `d` must still hold its text. Chunks written from a text-less copy would have ranges past the
// end of an empty text, and reading would refuse them. `key` and `without_text` are not stored and
// come back as defaults.
std::string derived_to_bytes(const DerivedFile& d) {
  ByteWriter out;
  out.number(FORM_VERSION);
  out.text(d.text);
  for (const auto* list : {&d.links, &d.tags}) {
    out.number<std::uint64_t>(list->size());
    for (const auto& s : *list) out.text(s);
  }
  out.array(d.pieces);
  out.array(d.piece_starts);
  d.chat_terms.write(out);
  write_facts(out, d.facts.get());
  return out.take();
}

// for_each_piece indexes without checks, so the ranges and starts are validated here before a
// DerivedFile is handed out.
std::optional<DerivedFile> derived_from_bytes(std::string_view bytes) {
  ByteReader in(bytes);
  DerivedFile d;
  if (in.number<std::uint32_t>() != FORM_VERSION) return std::nullopt;
  d.text = in.text();
  for (auto* list : {&d.links, &d.tags}) {
    const auto n = in.number<std::uint64_t>();
    for (std::uint64_t i = 0; i < n && in.ok(); ++i) list->push_back(in.text());
  }
  d.pieces = in.array<TextRange>();
  d.piece_starts = in.array<std::uint32_t>();
  if (!in.ok() || !ChunkTerms::read(in, d.chat_terms)) return std::nullopt;
  bool bad = false;
  d.facts = read_facts(in, bad);
  // Left-over bytes are refused as well as missing ones.
  if (bad || !in.ok() || !in.at_end()) return std::nullopt;
  for (const TextRange& r : d.pieces)
    if (r.begin > r.end || r.end > d.text.size()) return std::nullopt;
  // Together with the ascending check below, this keeps each start within `pieces`. With 5 pieces,
  // {0, 2, 5} is accepted as pieces 0-1 and 2-4; {0, 4, 2, 5} has both ends right but fails
  // because 2 < 4.
  if (!d.piece_starts.empty() && (d.piece_starts.front() != 0 || d.piece_starts.back() != d.pieces.size()))
    return std::nullopt;
  for (std::size_t i = 1; i < d.piece_starts.size(); ++i)
    if (d.piece_starts[i] < d.piece_starts[i - 1]) return std::nullopt;
  // Ranking results name chunks by number, so both sides must have equally many.
  if (d.chat_terms.chunk_count() != d.chunk_count()) return std::nullopt;
  d.links.shrink_to_fit();
  d.tags.shrink_to_fit();
  return d;
}

std::string indexed_text(const std::string& full_path) {
  return extract_file_content_bounded(full_path, MAX_INDEXED_TEXT_BYTES).text;
}

// Reads through indexed_text, so a later call to it on the unchanged file yields text that the
// ranges fit.
DerivedFile derive_file(const std::string& full_path, const std::string& name) {
  return derive_from_text(indexed_text(full_path), name);
}

bool is_costly_kind(const std::string& name) {
  const std::string ext = file_extension(name);
  return ext == "pdf" || ext == "docx" || ext == "pptx";
}

DerivedFile derive_from_text(std::string text, const std::string& name) {
  DerivedFile d;
  d.text = std::move(text);
  if (ends_with(name, ".md") || ends_with(name, ".txt")) {
    d.links = extract_wikilinks(d.text);
    d.tags = extract_tags(d.text);
    NoteFacts facts = scan_note(d.text);
    facts.term_keys = mention_keys(d.text);
    d.facts = std::make_shared<const NoteFacts>(std::move(facts));
  }
  // A blank text leaves `piece_starts` empty, which chunk_count() reports as 0.
  if (has_non_space(d.text)) {
    const auto chunks = chunk_paragraphs(d.text, CHUNK_SIZE, CHUNK_OVERLAP);
    d.piece_starts.reserve(chunks.size() + 1);
    for (const auto& paragraphs : chunks) {
      d.piece_starts.push_back(static_cast<std::uint32_t>(d.pieces.size()));
      // The first paragraph opens a new piece even if it touches the previous chunk's last one,
      // since a piece belongs to a single chunk.
      d.pieces.push_back(paragraphs.front());
      // A paragraph right after the previous one's LF extends its piece.
      for (std::size_t i = 1; i < paragraphs.size(); ++i) {
        // In "one\ntwo\n\nthree" the paragraphs are 0-3, 4-7 and 9-14. 4 is 3 + 1, so the first
        // two merge into 0-7; 9 is not 7 + 1, so the third starts a new piece.
        if (paragraphs[i].begin == d.pieces.back().end + 1)
          d.pieces.back().end = paragraphs[i].end;
        else
          d.pieces.push_back(paragraphs[i]);
      }
    }
    // The closing entry gives the last chunk an end, making one more start than there are chunks.
    d.piece_starts.push_back(static_cast<std::uint32_t>(d.pieces.size()));
    d.pieces.shrink_to_fit();
    std::vector<std::vector<std::string_view>> chunk_pieces(d.chunk_count());
    for (std::size_t i = 0; i < d.chunk_count(); ++i)
      d.for_each_piece(i, [&](std::string_view piece) { chunk_pieces[i].push_back(piece); });
    d.chat_terms = ChunkTerms::build(name, chunk_pieces);
  }
  // Shrinking may move the characters, so it waits until the views in `chunk_pieces` are gone;
  // `pieces` holds offsets and is unaffected.
  d.text.shrink_to_fit();
  return d;
}

}  // namespace nd
