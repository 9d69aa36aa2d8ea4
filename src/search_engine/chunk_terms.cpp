#include "search_engine/chunk_terms.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "common/interned_terms.h"
#include "common/utf8.h"
#include "common/varint.h"
#include "search_engine/tokenizer.h"

namespace nd {

namespace {

// Retrieval terms of every file ever ranked, numbered in order of first sight.
struct TermTable {
  std::mutex mutex;
  InternedTerms terms;
};

TermTable& term_table() {
  static auto* table = new TermTable;
  return *table;
}

// Ids for `terms`, in order, added where new.
std::vector<std::uint32_t> intern_all(const std::vector<std::string>& terms) {
  std::vector<std::uint32_t> out;
  out.reserve(terms.size());
  TermTable& t = term_table();
  std::lock_guard<std::mutex> lock(t.mutex);
  for (const auto& term : terms) out.push_back(t.terms.intern(term));
  return out;
}

// The terms of `ids`, in order (all known).
std::vector<std::string> names_of(const std::vector<std::uint32_t>& ids) {
  TermTable& t = term_table();
  std::lock_guard<std::mutex> lock(t.mutex);
  std::vector<std::string> out;
  out.reserve(ids.size());
  for (const std::uint32_t id : ids) out.emplace_back(t.terms.name(id));
  return out;
}

// The id of `term` if any file had it.
bool known_id(const std::string& term, std::uint32_t& id) {
  TermTable& t = term_table();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.terms.find(term, id);
}

// Terms of a text numbered locally in order of first sight, so the shared
// table is locked once per file instead of once per term.
struct LocalTerms {
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> index;
  std::vector<std::string> terms;
  std::uint32_t add(std::string_view t) {
    if (const auto it = index.find(t); it != index.end()) return it->second;
    const auto id = static_cast<std::uint32_t>(terms.size());
    index.emplace(std::string(t), id);
    terms.emplace_back(t);
    return id;
  }
};

}  // namespace

ChunkTerms ChunkTerms::build(std::string_view title, const std::vector<std::vector<std::string_view>>& chunk_pieces) {
  ChunkTerms c;
  c.title_ = std::string(title);
  LocalTerms local;
  std::vector<std::uint32_t> title_local;
  for_each_token(title, [&](std::string_view t) { title_local.push_back(local.add(t)); });
  // Per chunk, its distinct terms with their counts: (local term, count).
  std::vector<std::pair<std::uint32_t, std::uint32_t>> counted;
  std::vector<std::uint32_t> counted_starts;
  std::vector<std::uint32_t> count;  // by local term, scratch for one chunk
  std::vector<std::uint32_t> touched;
  c.chunk_lengths_.reserve(chunk_pieces.size());
  for (std::uint32_t i = 0; i < chunk_pieces.size(); ++i) {
    std::uint32_t length = 0;
    // LF separates terms, so a chunk's terms are its pieces' terms in turn.
    for (const auto piece : chunk_pieces[i])
      for_each_token(piece, [&](std::string_view t) {
        const std::uint32_t l = local.add(t);
        if (l >= count.size()) count.resize(l + 1, 0);
        if (count[l]++ == 0) touched.push_back(l);
        ++length;
      });
    counted_starts.push_back(static_cast<std::uint32_t>(counted.size()));
    for (const std::uint32_t l : touched) counted.emplace_back(l, count[l]), count[l] = 0;
    touched.clear();
    c.chunk_lengths_.push_back(length);
    c.total_length_ += length;
  }
  counted_starts.push_back(static_cast<std::uint32_t>(counted.size()));
  const std::vector<std::uint32_t> ids = intern_all(local.terms);

  c.title_length_ = static_cast<std::uint32_t>(title_local.size());
  for (const std::uint32_t l : title_local) c.title_terms_.emplace_back(ids[l], 0);
  std::sort(c.title_terms_.begin(), c.title_terms_.end());
  {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> title_counted;
    for (const auto& [term, unused] : c.title_terms_) {
      if (title_counted.empty() || title_counted.back().first != term) title_counted.emplace_back(term, 0);
      ++title_counted.back().second;
    }
    c.title_terms_ = std::move(title_counted);
  }

  // Each term's (chunk, count) run, chunks ascending, gathered by a counting
  // sort on the local term; the runs are then laid out by global term.
  const std::size_t n_local = local.terms.size();
  std::vector<std::uint32_t> run_start(n_local + 1, 0);
  for (const auto& [l, unused] : counted) ++run_start[l + 1];
  for (std::size_t l = 0; l < n_local; ++l) run_start[l + 1] += run_start[l];
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs(counted.size());  // (chunk, count)
  {
    std::vector<std::uint32_t> at(run_start.begin(), run_start.end() - 1);
    for (std::uint32_t chunk = 0; chunk + 1 < counted_starts.size(); ++chunk)
      for (std::uint32_t k = counted_starts[chunk]; k < counted_starts[chunk + 1]; ++k)
        runs[at[counted[k].first]++] = {chunk, counted[k].second};
  }
  std::vector<std::uint32_t> by_global;
  for (std::uint32_t l = 0; l < n_local; ++l)
    if (run_start[l] < run_start[l + 1]) by_global.push_back(l);  // title-only terms have no run
  std::sort(by_global.begin(), by_global.end(), [&](std::uint32_t a, std::uint32_t b) { return ids[a] < ids[b]; });
  c.terms_.reserve(by_global.size());
  c.starts_.reserve(by_global.size() + 1);
  for (const std::uint32_t l : by_global) {
    c.terms_.push_back(ids[l]);
    c.starts_.push_back(static_cast<std::uint32_t>(c.data_.size()));
    std::uint32_t last_chunk = 0;
    for (std::uint32_t k = run_start[l]; k < run_start[l + 1]; ++k) {
      put_varint(c.data_, runs[k].first - last_chunk);
      put_varint(c.data_, runs[k].second);
      last_chunk = runs[k].first;
    }
  }
  c.starts_.push_back(static_cast<std::uint32_t>(c.data_.size()));
  // Kept for long: no growth room.
  c.title_terms_.shrink_to_fit();
  c.chunk_lengths_.shrink_to_fit();
  c.terms_.shrink_to_fit();
  c.starts_.shrink_to_fit();
  c.data_.shrink_to_fit();
  return c;
}

std::size_t ChunkTerms::bytes() const {
  return sizeof(*this) + title_.capacity() + title_terms_.capacity() * sizeof(title_terms_[0]) +
         (chunk_lengths_.capacity() + terms_.capacity() + starts_.capacity()) * sizeof(std::uint32_t) +
         data_.capacity();
}

void ChunkTerms::write(ByteWriter& out) const {
  out.text(title_);
  out.number(title_length_);
  std::vector<std::uint32_t> title_ids, title_counts;
  for (const auto& [term, count] : title_terms_) title_ids.push_back(term), title_counts.push_back(count);
  for (const std::vector<std::uint32_t>* ids : {&std::as_const(title_ids), &terms_}) {
    const std::vector<std::string> names = names_of(*ids);
    out.number<std::uint64_t>(names.size());
    for (const auto& name : names) out.text(name);
  }
  out.array(title_counts);
  out.array(chunk_lengths_);
  out.array(starts_);
  out.array(data_);
}

bool ChunkTerms::read(ByteReader& in, ChunkTerms& c) {
  c = ChunkTerms();
  c.title_ = in.text();
  c.title_length_ = in.number<std::uint32_t>();
  std::vector<std::string> names[2];
  for (auto& list : names) {
    const auto n = in.number<std::uint64_t>();
    for (std::uint64_t i = 0; i < n && in.ok(); ++i) list.push_back(in.text());
  }
  const auto title_counts = in.array<std::uint32_t>();
  c.chunk_lengths_ = in.array<std::uint32_t>();
  const auto starts = in.array<std::uint32_t>();
  const auto data = in.array<std::uint8_t>();
  if (!in.ok() || title_counts.size() != names[0].size() || starts.size() != names[1].size() + 1 ||
      starts.back() != data.size())
    return false;
  // Every run must decode within itself to chunks that exist.
  for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
    if (starts[i] >= starts[i + 1] || starts[i + 1] > data.size() || (data[starts[i + 1] - 1] & 0x80)) return false;
    const std::uint8_t* p = data.data() + starts[i];
    const std::uint8_t* end = data.data() + starts[i + 1];
    std::uint64_t chunk = 0;
    for (bool delta = true; p < end; delta = !delta) {
      const std::uint8_t* q = p;
      while (q < end && (*q & 0x80)) ++q;
      if (q == end || q - p >= 5) return false;
      const std::uint32_t v = read_varint(p);
      if (delta) chunk += v;
      if (delta && chunk >= c.chunk_lengths_.size()) return false;
      if (!delta && v == 0) return false;
      if (p == end && delta) return false;  // a chunk without its count
    }
  }
  for (const auto length : c.chunk_lengths_) c.total_length_ += length;

  // Ids are this process's: terms are numbered anew and put back in id order.
  const std::vector<std::uint32_t> title_ids = intern_all(names[0]);
  for (std::size_t i = 0; i < title_ids.size(); ++i) c.title_terms_.emplace_back(title_ids[i], title_counts[i]);
  std::sort(c.title_terms_.begin(), c.title_terms_.end());
  const std::vector<std::uint32_t> ids = intern_all(names[1]);
  std::vector<std::size_t> order(ids.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return ids[a] < ids[b]; });
  c.terms_.reserve(ids.size());
  c.starts_.reserve(ids.size() + 1);
  c.data_.reserve(data.size());
  for (const std::size_t i : order) {
    c.terms_.push_back(ids[i]);
    c.starts_.push_back(static_cast<std::uint32_t>(c.data_.size()));
    c.data_.insert(c.data_.end(), data.begin() + starts[i], data.begin() + starts[i + 1]);
  }
  c.starts_.push_back(static_cast<std::uint32_t>(c.data_.size()));
  c.title_terms_.shrink_to_fit();
  for (std::size_t i = 1; i < c.terms_.size(); ++i)
    if (c.terms_[i] == c.terms_[i - 1]) return false;
  return true;
}

std::uint32_t ChunkTerms::title_count(std::uint32_t term) const {
  const auto it = std::lower_bound(title_terms_.begin(), title_terms_.end(), std::make_pair(term, std::uint32_t{0}));
  return it != title_terms_.end() && it->first == term ? it->second : 0;
}

bool ChunkTerms::find(std::uint32_t term, std::size_t& slot) const {
  const auto it = std::lower_bound(terms_.begin(), terms_.end(), term);
  if (it == terms_.end() || *it != term) return false;
  slot = static_cast<std::size_t>(it - terms_.begin());
  return true;
}

template <class F>
void ChunkTerms::for_each_count(std::size_t slot, F&& f) const {
  const std::uint8_t* p = data_.data() + starts_[slot];
  const std::uint8_t* end = data_.data() + starts_[slot + 1];
  std::uint32_t chunk = 0;
  while (p < end) {
    chunk += read_varint(p);
    f(chunk, read_varint(p));
  }
}

std::vector<RankedChunk> rank_chunk_terms(const SimpleSearchEngine& engine, std::string_view query,
                                          const std::vector<const ChunkTerms*>& files, int top_k) {
  std::size_t n_docs = 0;
  for (const ChunkTerms* f : files) n_docs += f->chunk_count();
  if (n_docs == 0 || trim_unicode(query).empty()) return {};
  const std::vector<std::string> query_tokens = tokenize(query);
  if (query_tokens.empty()) return {};

  // Distinct query terms in order of first occurrence; a term no file ever
  // had matches nothing but still takes its turn in the sum.
  std::vector<std::string> distinct;
  std::vector<std::size_t> query_ids;  // query order, duplicates kept
  for (const auto& t : query_tokens) {
    const auto at = std::find(distinct.begin(), distinct.end(), t);
    query_ids.push_back(static_cast<std::size_t>(at - distinct.begin()));
    if (at == distinct.end()) distinct.push_back(t);
  }
  const std::size_t terms = distinct.size();
  std::vector<std::uint32_t> global(terms);
  std::vector<bool> known(terms);
  for (std::size_t q = 0; q < terms; ++q) known[q] = known_id(distinct[q], global[q]);

  // Pass 1: document frequencies and lengths; files holding a query term
  // are noted for pass 2.
  struct FileMatch {
    std::size_t file;
    std::size_t first_doc;  // index of its first chunk among all chunks
  };
  std::vector<FileMatch> matching;
  std::vector<std::size_t> df(terms, 0);
  std::size_t total_length = 0;
  std::size_t first_doc = 0;
  for (std::size_t f = 0; f < files.size(); ++f) {
    const ChunkTerms& c = *files[f];
    const std::size_t chunks = c.chunk_count();
    total_length += c.total_length_ + std::size_t{c.title_length_} * chunks;
    bool any = false;
    for (std::size_t q = 0; q < terms && chunks > 0; ++q) {
      if (!known[q]) continue;
      std::size_t slot = 0;
      if (c.title_count(global[q]) > 0) {
        df[q] += chunks;  // the title is part of every chunk
        any = true;
      } else if (c.find(global[q], slot)) {
        c.for_each_count(slot, [&](std::uint32_t, std::uint32_t) { ++df[q]; });
        any = true;
      }
    }
    if (any) matching.push_back({f, first_doc});
    first_doc += chunks;
  }

  const double n = static_cast<double>(n_docs);
  double avgdl = static_cast<double>(total_length) / n;
  if (avgdl == 0) avgdl = 1;
  const std::vector<double> idf = bm25_idf(n_docs, df);

  // Pass 2: score the chunks of the matching files, exactly as the ranker
  // over documents does (query order, once per occurrence).
  struct Scored {
    double score;
    std::size_t doc;
    std::size_t file;
    std::size_t chunk;
  };
  std::vector<Scored> hits;
  std::vector<std::uint32_t> title_tf(terms);
  std::vector<std::uint32_t> tf;   // per chunk of the file x term
  std::vector<unsigned char> has;  // per chunk: holds any query term
  for (const FileMatch& m : matching) {
    const ChunkTerms& c = *files[m.file];
    const std::size_t chunks = c.chunk_count();
    tf.assign(chunks * terms, 0);
    has.assign(chunks, 0);
    for (std::size_t q = 0; q < terms; ++q) {
      title_tf[q] = known[q] ? c.title_count(global[q]) : 0;
      if (title_tf[q] > 0) std::fill(has.begin(), has.end(), 1);
      std::size_t slot = 0;
      if (known[q] && c.find(global[q], slot))
        c.for_each_count(slot, [&](std::uint32_t chunk, std::uint32_t count) {
          tf[chunk * terms + q] = count;
          has[chunk] = 1;
        });
    }
    for (std::size_t k = 0; k < chunks; ++k) {
      if (!has[k]) continue;  // no query term: score 0
      const double dl = static_cast<double>(std::size_t{c.title_length_} + c.chunk_lengths_[k]);
      double score = 0;
      for (std::size_t q : query_ids) {
        const std::uint32_t count = tf[k * terms + q] + title_tf[q];
        if (count == 0) continue;
        score += engine.term_part(count, dl, avgdl, idf[q], title_tf[q] > 0);
      }
      if (score > 0) hits.push_back({round_score(score), m.first_doc + k, m.file, k});
    }
  }

  // Stable order on the rounded score: equal scores keep the input order.
  const auto better = [](const Scored& x, const Scored& y) {
    return x.score > y.score || (x.score == y.score && x.doc < y.doc);
  };
  const std::size_t keep = top_k <= 0 ? 0 : std::min(hits.size(), static_cast<std::size_t>(top_k));
  std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(keep), hits.end(), better);
  std::vector<RankedChunk> out;
  out.reserve(keep);
  for (std::size_t i = 0; i < keep; ++i) out.push_back({hits[i].file, hits[i].chunk, hits[i].score});
  return out;
}

}  // namespace nd
