#include "index/text_search.h"

#include "dialect/note_scan.h"

#include <algorithm>
#include <cstdint>

#include "common/utf8.h"
#include "index/search_tokens.h"
#include "index/worker_pool.h"
#include "search_engine/search_engine.h"

namespace nd {

namespace {

constexpr double TITLE_WEIGHT = 2.0;
constexpr std::size_t SNIPPET_CHARS = 160;
constexpr std::size_t SNIPPET_LEAD = 40;  // characters shown before the first match
constexpr std::size_t MAX_SNIPPETS = 3;

// Adds the requirements of one unquoted word: its Han/kana/hangul runs are
// phrases, every other term a word of its own.
void add_unquoted(std::string_view item, SearchQuery& q) {
  const auto tokens = search_tokens(item);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    std::vector<std::string> seq{tokens[i].term};
    while (tokens[i].single && i + 1 < tokens.size() && tokens[i + 1].single && tokens[i + 1].begin == tokens[i].end)
      seq.push_back(tokens[++i].term);
    q.required.push_back(std::move(seq));
  }
}

std::string folder_filter(std::string_view text) {
  std::string f(text);
  std::replace(f.begin(), f.end(), '\\', '/');
  while (!f.empty() && f.front() == '/') f.erase(0, 1);
  while (!f.empty() && f.back() == '/') f.pop_back();
  return f;
}

bool under_folder(const std::string& path, const std::string& folder) {
  if (folder.empty()) return true;
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// Where a requirement occurs in a token list: the indexes of its first terms.
bool matches_at(const std::vector<SearchToken>& tokens, std::size_t i, const std::vector<std::string>& seq,
                bool prefix) {
  if (i + seq.size() > tokens.size()) return false;
  for (std::size_t k = 0; k < seq.size(); ++k) {
    const std::string& t = tokens[i + k].term;
    const bool last = k + 1 == seq.size();
    if (last && prefix ? t.compare(0, seq[k].size(), seq[k]) != 0 : t != seq[k]) return false;
  }
  return true;
}

// A requirement in term ids: per position, the one id allowed, or (the typed
// prefix) any of the ids beginning with it.
struct IdNeed {
  std::vector<std::uint32_t> exact;        // per position
  std::vector<std::uint32_t> prefix_list;  // last position, when it is a prefix: ascending ids
  std::vector<bool> prefix_ids;            // the same as a bitmap
  bool prefix = false;
  bool possible = true;  // false: some term was never seen
};

IdNeed id_need(const std::vector<std::string>& seq, bool prefix) {
  IdNeed need;
  need.prefix = prefix;
  for (std::size_t k = 0; k < seq.size(); ++k) {
    if (prefix && k + 1 == seq.size()) {
      need.prefix_list = term_ids_with_prefix(seq[k]);
      if (!need.prefix_list.empty()) need.prefix_ids.resize(need.prefix_list.back() + 1, false);
      for (const std::uint32_t id : need.prefix_list) need.prefix_ids[id] = true;
      need.possible = need.possible && !need.prefix_list.empty();
      need.exact.push_back(0);
      continue;
    }
    std::uint32_t id = 0;
    if (!known_term_id(seq[k], id)) need.possible = false;
    need.exact.push_back(id);
  }
  return need;
}

bool allowed_at(const IdNeed& need, std::size_t k, std::uint32_t id) {
  if (need.prefix && k + 1 == need.exact.size()) return id < need.prefix_ids.size() && need.prefix_ids[id];
  return id == need.exact[k];
}

std::uint32_t count_in(const std::vector<std::uint32_t>& ids, const IdNeed& need) {
  if (!need.possible) return 0;
  const std::size_t n = need.exact.size();
  std::uint32_t count = 0;
  for (std::size_t i = 0; i + n <= ids.size(); ++i) {
    std::size_t k = 0;
    while (k < n && allowed_at(need, k, ids[i + k])) ++k;
    if (k == n) ++count;
  }
  return count;
}

// The slots of a file's terms allowed at position `k` of `need`, into `slots`.
void slots_at(const FilePostings& p, const IdNeed& need, std::size_t k, std::vector<std::uint32_t>& slots) {
  slots.clear();
  std::size_t slot = 0;
  if (!(need.prefix && k + 1 == need.exact.size())) {
    if (p.find(need.exact[k], slot)) slots.push_back(static_cast<std::uint32_t>(slot));
  } else if (need.prefix_list.size() <= 16) {
    for (const std::uint32_t id : need.prefix_list)
      if (p.find(id, slot)) slots.push_back(static_cast<std::uint32_t>(slot));
  } else {
    const auto& terms = p.terms();
    for (std::size_t i = 0; i < terms.size(); ++i)
      if (terms[i] < need.prefix_ids.size() && need.prefix_ids[terms[i]])
        slots.push_back(static_cast<std::uint32_t>(i));
  }
}

using ChunkTf = std::vector<std::pair<std::uint32_t, std::uint32_t>>;  // (chunk, count), chunks ascending

// How often `need` occurs in each chunk of a file (chunks without it left out).
void count_chunks(const FilePostings& p, const IdNeed& need, ChunkTf& out) {
  out.clear();
  if (!need.possible) return;
  thread_local std::vector<std::uint32_t> seq, slots, any;
  seq.clear();
  bool several = false;
  for (std::size_t k = 0; k < need.exact.size(); ++k) {
    slots_at(p, need, k, slots);
    if (slots.empty()) return;
    seq.push_back(slots[0]);
    if (slots.size() > 1) {  // the typed prefix, several words (slots ascending)
      any.swap(slots);
      several = true;
    }
  }
  p.count(seq, several ? &any : nullptr, out);
}

struct Candidate {
  std::size_t file;
  std::size_t slot;  // its place in the per-candidate tables, in walk order
  double score = 0;
};

std::size_t utf16_units(std::string_view text) {
  std::size_t n = 0, pos = 0;
  while (pos < text.size()) n += next_code_point(text, pos) >= 0x10000 ? 2 : 1;
  return n;
}

// Byte position `chars` code points back from `pos` (or 0).
std::size_t back_chars(std::string_view text, std::size_t pos, std::size_t chars) {
  while (pos > 0 && chars > 0) {
    --pos;
    while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
    --chars;
  }
  return pos;
}

std::size_t forward_chars(std::string_view text, std::size_t pos, std::size_t chars) {
  while (pos < text.size() && chars > 0) {
    next_code_point(text, pos);
    --chars;
  }
  return pos;
}

SearchSnippet make_snippet(std::string_view chunk, const SearchQuery& q) {
  const auto tokens = search_tokens(chunk);
  std::vector<std::pair<std::size_t, std::size_t>> ranges;  // bytes
  for (std::size_t i = 0; i < tokens.size(); ++i)
    for (std::size_t r = 0; r < q.required.size(); ++r) {
      const bool prefix = q.last_is_prefix && r + 1 == q.required.size();
      if (matches_at(tokens, i, q.required[r], prefix)) {
        ranges.emplace_back(tokens[i].begin, tokens[i + q.required[r].size() - 1].end);
        break;
      }
    }
  const std::size_t first = ranges.empty() ? 0 : ranges.front().first;
  const std::size_t begin = back_chars(chunk, first, SNIPPET_LEAD);
  const std::size_t end = forward_chars(chunk, begin, SNIPPET_CHARS);
  SearchSnippet s;
  s.text = sanitize_utf8(chunk.substr(begin, end - begin));
  for (const auto& [b, e] : ranges) {
    if (b < begin || e > end) continue;
    const std::size_t ub = utf16_units(chunk.substr(begin, b - begin));
    s.matches.emplace_back(ub, ub + utf16_units(chunk.substr(b, e - b)));
  }
  return s;
}

// What the steps of one search share: the query, the files, the terms made
// for files that came without, and the requirements as term ids.
struct SearchContext {
  SearchContext(const SearchQuery& query, const std::vector<SearchFile>& all_files, const FileTextReader& text_reader)
      : q(query), files(all_files), read_text(text_reader), nreq(query.required.size()) {
    // Terms the caller did not bring are made first, so the query's terms are
    // looked up among all of theirs.
    made.resize(files.size());
    for (std::size_t f = 0; f < files.size(); ++f)
      if (!files[f].terms || files[f].terms->title != files[f].title)
        made[f] = std::make_shared<const SearchTerms>(derive_search_terms(*files[f].data, text_of(f), files[f].title));
    for (std::size_t r = 0; r < nreq; ++r) needs.push_back(id_need(q.required[r], q.last_is_prefix && r + 1 == nreq));
  }

  // The text file `f`'s data was derived from.
  std::string text_of(std::size_t f) const { return read_text ? read_text(files[f]) : files[f].data->text; }
  // The terms of file `f`, brought or made.
  const SearchTerms& terms_of(std::size_t f) const { return made[f] ? *made[f] : *files[f].terms; }

  const SearchQuery& q;
  const std::vector<SearchFile>& files;
  const FileTextReader& read_text;
  const std::size_t nreq;
  std::vector<std::shared_ptr<const SearchTerms>> made;
  std::vector<IdNeed> needs;
};

// What counting a range of files found. Candidates are the files that pass
// the filters and hold every requirement, in walk order; per candidate,
// `bounds` holds where each requirement's (chunk, count) list begins in
// `found` (nreq + 1 bounds) and `titled` whether each is in the title. The
// document frequencies and lengths cover every file that passed the filters.
struct Counts {
  std::vector<Candidate> candidates;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> found;
  std::vector<std::size_t> bounds;
  std::vector<char> titled;
  std::vector<std::size_t> df;  // per requirement: the chunks holding it
  std::size_t total_chunks = 0, total_length = 0;
};

// True when `d` carries `tag`: a note by the dialect (without case, and
// "a" finds "a/b" too), another file by its exact tags.
bool has_tag(const DerivedFile& d, const std::string& tag) {
  if (!d.facts) return std::find(d.tags.begin(), d.tags.end(), tag) != d.tags.end();
  const std::string key = tag_key(tag);
  if (key.empty()) return false;
  for (const auto& t : d.facts->tags) {
    const std::string k = tag_key(t);
    if (k == key || (k.size() > key.size() && k.starts_with(key) && k[key.size()] == '/')) return true;
  }
  return false;
}

// Counts the files [first, last) of the search into `part`.
void count_files(const SearchContext& ctx, std::size_t first, std::size_t last, Counts& part) {
  const std::size_t nreq = ctx.nreq;
  std::vector<ChunkTf> tf(nreq);
  std::vector<char> in_title(nreq);
  part.df.assign(nreq, 0);
  for (std::size_t f = first; f < last; ++f) {
    const SearchFile& file = ctx.files[f];
    const DerivedFile& d = *file.data;
    bool pass = true;
    for (const auto& tag : ctx.q.tags) pass = pass && has_tag(d, tag);
    for (const auto& folder : ctx.q.folders) pass = pass && under_folder(file.path, folder);
    if (!pass) continue;

    const SearchTerms& terms = ctx.terms_of(f);
    for (std::size_t r = 0; r < nreq; ++r) in_title[r] = count_in(terms.title_terms, ctx.needs[r]) > 0;
    bool all_found = true;
    for (std::size_t r = 0; r < nreq; ++r) {
      count_chunks(terms.postings, ctx.needs[r], tf[r]);
      part.df[r] += tf[r].size();
      all_found = all_found && (in_title[r] || !tf[r].empty());
    }
    part.total_chunks += terms.postings.chunk_count();
    part.total_length += terms.postings.total_length();
    if (!all_found) continue;
    part.candidates.push_back({f, part.candidates.size(), 0});
    for (std::size_t r = 0; r < nreq; ++r) {
      part.bounds.push_back(part.found.size());
      part.found.insert(part.found.end(), tf[r].begin(), tf[r].end());
    }
    part.bounds.push_back(part.found.size());
    part.titled.insert(part.titled.end(), in_title.begin(), in_title.end());
  }
}

// The counts of consecutive ranges joined in walk order; empties `parts`.
Counts merge_counts(std::vector<Counts>& parts, std::size_t nreq) {
  Counts all;
  all.df.assign(nreq, 0);
  for (Counts& part : parts) {
    const std::size_t found_at = all.found.size(), slot_at = all.candidates.size();
    for (Candidate c : part.candidates) {
      c.slot += slot_at;
      all.candidates.push_back(c);
    }
    all.found.insert(all.found.end(), part.found.begin(), part.found.end());
    for (const std::size_t b : part.bounds) all.bounds.push_back(b + found_at);
    all.titled.insert(all.titled.end(), part.titled.begin(), part.titled.end());
    for (std::size_t r = 0; r < nreq; ++r) all.df[r] += part.df[r];
    all.total_chunks += part.total_chunks;
    all.total_length += part.total_length;
    part = Counts();
  }
  return all;
}

constexpr std::size_t FILES_PER_PART = 1024;

// Counts every file of the search, ranges of them on the pool.
Counts count_all(const SearchContext& ctx) {
  const std::size_t n = ctx.files.size();
  std::vector<Counts> parts((n + FILES_PER_PART - 1) / FILES_PER_PART);
  run_on_pool(parts.size(), [&](std::size_t i) {
    count_files(ctx, i * FILES_PER_PART, std::min(n, (i + 1) * FILES_PER_PART), parts[i]);
  });
  return merge_counts(parts, ctx.nreq);
}

// BM25 with each requirement as a term and each chunk of the files that
// passed the filters as a document. Reads the tables of `counts`, never its
// candidates, so those may be scored and sorted meanwhile.
class ChunkScorer {
 public:
  ChunkScorer(const SearchContext& ctx, const Counts& counts)
      : ctx_(ctx), counts_(counts), idf_(bm25_idf(std::max<std::size_t>(counts.total_chunks, 1), counts.df)) {
    if (counts.total_chunks)
      avgdl_ = static_cast<double>(counts.total_length) / static_cast<double>(counts.total_chunks);
    if (avgdl_ == 0) avgdl_ = 1;
  }

  // Calls `f(score, chunk)` for each chunk of `c` holding a requirement, in
  // order, each summing its requirements in order.
  template <class ChunkScoreFn>
  void for_each_chunk(const Candidate& c, ChunkScoreFn&& f) const {
    const std::size_t nreq = ctx_.nreq;
    const auto& found = counts_.found;
    thread_local std::vector<std::size_t> at;
    at.resize(nreq);
    const FilePostings& postings = ctx_.terms_of(c.file).postings;
    const std::size_t* b = &counts_.bounds[c.slot * (nreq + 1)];
    for (std::size_t r = 0; r < nreq; ++r) at[r] = b[r];
    for (;;) {
      std::uint32_t chunk = UINT32_MAX;
      for (std::size_t r = 0; r < nreq; ++r)
        if (at[r] < b[r + 1]) chunk = std::min(chunk, found[at[r]].first);
      if (chunk == UINT32_MAX) break;
      const double length = postings.chunk_length(chunk);
      double s = 0;
      for (std::size_t r = 0; r < nreq; ++r) {
        if (at[r] >= b[r + 1] || found[at[r]].first != chunk) continue;
        s += search_engine.term_part(found[at[r]++].second, length, avgdl_, idf_[r], false);
      }
      f(s, chunk);
    }
  }

  // The score of candidate `c`, rounded: its best passage decides; a name
  // that holds the words counts extra.
  double file_score(const Candidate& c) const {
    double best = 0;
    for_each_chunk(c, [&](double s, std::uint32_t) { best = std::max(best, s); });
    double title = 0;
    for (std::size_t r = 0; r < ctx_.nreq; ++r)
      if (counts_.titled[c.slot * ctx_.nreq + r]) title += TITLE_WEIGHT * idf_[r];
    return round_score(best + title);
  }

 private:
  const SearchContext& ctx_;
  const Counts& counts_;
  std::vector<double> idf_;  // per requirement
  double avgdl_ = 1;
};

// Scores every candidate, ranges of them on the pool.
void score_all(std::vector<Candidate>& candidates, const ChunkScorer& scorer) {
  run_on_pool((candidates.size() + FILES_PER_PART - 1) / FILES_PER_PART, [&](std::size_t part) {
    const std::size_t last = std::min(candidates.size(), (part + 1) * FILES_PER_PART);
    for (std::size_t i = part * FILES_PER_PART; i < last; ++i) candidates[i].score = scorer.file_score(candidates[i]);
  });
}

// Keeps the best `limit` candidates, best first, ties in walk order.
void keep_best(std::vector<Candidate>& candidates, std::size_t limit) {
  const auto better = [](const Candidate& a, const Candidate& b) {
    return a.score != b.score ? a.score > b.score : a.slot < b.slot;
  };
  if (candidates.size() > limit) {
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(limit), candidates.end(),
                      better);
    candidates.resize(limit);
  } else {
    std::sort(candidates.begin(), candidates.end(), better);
  }
}

// The hit of candidate `c`, with snippets of its best scoring chunks (ties in
// chunk order); the file's text is read only when there is one to show.
FileHit make_hit(const SearchContext& ctx, const ChunkScorer& scorer, const Candidate& c) {
  const SearchFile& file = ctx.files[c.file];
  FileHit hit{file.path, file.title, c.score, {}};
  std::vector<std::pair<double, std::uint32_t>> chunk_scores;  // (score, chunk) of matching chunks
  scorer.for_each_chunk(c, [&](double s, std::uint32_t chunk) {
    if (s > 0) chunk_scores.emplace_back(s, chunk);
  });
  std::stable_sort(chunk_scores.begin(), chunk_scores.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  const std::string text = chunk_scores.empty() ? std::string() : ctx.text_of(c.file);
  for (std::size_t i = 0; i < chunk_scores.size() && i < MAX_SNIPPETS; ++i)
    hit.snippets.push_back(make_snippet(file.data->chunk(chunk_scores[i].second, text), ctx.q));
  return hit;
}

}  // namespace

SearchQuery parse_search_query(std::string_view q) {
  SearchQuery out;
  std::size_t pos = 0;
  bool last_was_word = false;
  while (pos < q.size()) {
    std::size_t at = pos;
    const char32_t cp = next_code_point(q, at);
    if (is_unicode_space(cp) || cp < 0x20) {
      pos = at;
      last_was_word = false;
      continue;
    }
    if (cp == '"') {
      const std::size_t close = q.find('"', at);
      const std::string_view inner =
          q.substr(at, close == std::string_view::npos ? std::string_view::npos : close - at);
      std::vector<std::string> seq;
      for (auto& t : search_tokens(inner)) seq.push_back(std::move(t.term));
      if (!seq.empty()) out.required.push_back(std::move(seq));
      pos = close == std::string_view::npos ? q.size() : close + 1;
      last_was_word = false;
      continue;
    }
    // One blank-separated item.
    std::size_t end = pos;
    while (end < q.size()) {
      std::size_t next = end;
      const char32_t c = next_code_point(q, next);
      if (is_unicode_space(c) || c < 0x20 || c == '"') break;
      end = next;
    }
    const std::string_view item = q.substr(pos, end - pos);
    pos = end;
    last_was_word = false;
    if (item.rfind("tag:", 0) == 0) {
      std::string_view tag = item.substr(4);
      if (!tag.empty() && tag.front() == '#') tag.remove_prefix(1);
      if (!tag.empty()) out.tags.emplace_back(tag);
    } else if (item.rfind("path:", 0) == 0) {
      if (const std::string f = folder_filter(item.substr(5)); !f.empty()) out.folders.push_back(f);
    } else {
      const std::size_t before = out.required.size();
      add_unquoted(item, out);
      last_was_word = out.required.size() > before;
    }
  }
  // Typing goes on at the end: a last word not closed by a blank is a prefix.
  out.last_is_prefix = last_was_word && out.required.back().size() == 1;
  return out;
}

std::vector<FileHit> search_files(const SearchQuery& q, const std::vector<SearchFile>& files, std::size_t limit,
                                  const FileTextReader& read_text) {
  return search_files(q, files, SearchPage{0, limit, SearchOrder::relevance}, read_text).hits;
}

SearchResults search_files(const SearchQuery& q, const std::vector<SearchFile>& files, const SearchPage& page,
                           const FileTextReader& read_text) {
  SearchResults out;
  if (q.empty()) return out;
  const SearchContext ctx(q, files, read_text);
  Counts counts = count_all(ctx);
  out.total = counts.candidates.size();
  if (page.limit == 0 || page.offset >= out.total) return out;
  const std::size_t end = page.offset + std::min(page.limit, out.total - page.offset);
  const ChunkScorer scorer(ctx, counts);
  std::vector<Candidate>& all = counts.candidates;
  if (page.order == SearchOrder::relevance) {
    score_all(all, scorer);
    keep_best(all, end);
  } else {
    const auto& f = files;
    const auto by_path = [&](const Candidate& a, const Candidate& b) { return f[a.file].path < f[b.file].path; };
    const auto file_name = [&](const Candidate& c) {
      const std::string& p = f[c.file].path;
      const auto slash = p.rfind('/');
      return std::string_view(p).substr(slash == std::string::npos ? 0 : slash + 1);
    };
    const auto before = [&](const Candidate& a, const Candidate& b) {
      if (page.order == SearchOrder::modified) {
        if (f[a.file].mtime_ns != f[b.file].mtime_ns) return f[a.file].mtime_ns > f[b.file].mtime_ns;
      } else if (const auto na = file_name(a), nb = file_name(b); na != nb) {
        return na < nb;
      }
      return by_path(a, b);
    };
    std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(end), all.end(), before);
    all.resize(end);
    score_all(all, scorer);
  }
  out.hits.reserve(end - page.offset);
  for (std::size_t i = page.offset; i < end; ++i) out.hits.push_back(make_hit(ctx, scorer, all[i]));
  return out;
}

}  // namespace nd
