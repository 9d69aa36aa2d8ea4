#include "search_engine/search_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "common/fnv1a.h"
#include "common/utf8.h"
#include "search_engine/tokenizer.h"

namespace nd {

constinit const SimpleSearchEngine search_engine{1.5, 0.75};

double round_score(double x) {
  // Fast path: x * 10000 carries a relative error below 2^-53, so when its
  // fraction is clearly away from one half the nearest integer k is the
  // correctly rounded one, and k / 10000 (one correctly rounded division)
  // is the double nearest to the decimal k / 10^4.
  if (x >= 0 && x < 1e9) {
    const double scaled = x * 10000.0;
    const double floor_part = std::floor(scaled);
    const double frac = scaled - floor_part;
    if (std::fabs(frac - 0.5) > 1e-6) return (floor_part + (frac > 0.5 ? 1.0 : 0.0)) / 10000.0;
  }
  // Near a tie (or out of range): let the exact decimal conversion decide.
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.4f", x);
  return std::strtod(buf, nullptr);
}

std::vector<double> bm25_idf(std::size_t n_docs, const std::vector<std::size_t>& df) {
  const double n = static_cast<double>(n_docs);
  std::vector<double> idf(df.size());
  for (std::size_t q = 0; q < df.size(); ++q) {
    const double dfq = static_cast<double>(df[q]);
    idf[q] = std::log(1 + (n - dfq + 0.5) / (dfq + 0.5));
  }
  return idf;
}

namespace {

struct Scored {
  double score;
  std::size_t index;
};

// The query's distinct terms, found by open addressing: every token of every
// document is looked up here, so this is the hot path of a search.
class TermTable {
 public:
  explicit TermTable(const std::vector<std::string>& terms) {
    std::size_t capacity = 16;
    while (capacity < terms.size() * 2) capacity *= 2;
    mask_ = capacity - 1;
    slots_.assign(capacity, -1);
    for (const auto& t : terms) {
      if (find(t) >= 0) continue;
      std::size_t i = hash(t) & mask_;
      while (slots_[i] >= 0) i = (i + 1) & mask_;
      slots_[i] = static_cast<int>(keys_.size());
      keys_.push_back(t);
    }
  }

  // Id of `t` (0, 1, ... in order of first occurrence), or -1.
  int find(std::string_view t) const {
    for (std::size_t i = hash(t) & mask_;; i = (i + 1) & mask_) {
      const int id = slots_[i];
      if (id < 0) return -1;
      const std::string& k = keys_[static_cast<std::size_t>(id)];
      if (k.size() == t.size() && std::equal(k.begin(), k.end(), t.begin())) return id;
    }
  }

  std::size_t size() const { return keys_.size(); }

 private:
  static std::size_t hash(std::string_view t) {
    const std::uint64_t h = fnv1a(t);
    return static_cast<std::size_t>(h ^ (h >> 29));
  }

  std::size_t mask_ = 0;
  std::vector<int> slots_;
  std::vector<std::string> keys_;
};

}  // namespace

std::vector<SearchHit> SimpleSearchEngine::search(std::string_view query, const std::vector<DocChunk>& documents,
                                                  int top_k) const {
  if (documents.empty() || trim_unicode(query).empty()) return {};
  const std::vector<std::string> query_tokens = tokenize(query);
  if (query_tokens.empty()) return {};

  // Only the query's distinct terms need counting; every other term only
  // adds to a document's length.
  const TermTable term_ids(query_tokens);
  std::vector<std::size_t> query_ids;  // query order, duplicates kept
  for (const auto& t : query_tokens) query_ids.push_back(static_cast<std::size_t>(term_ids.find(t)));
  const std::size_t terms = term_ids.size();
  const std::size_t n_docs = documents.size();

  // Per document, only the query terms it holds are kept (sparse), so memory
  // follows the matches, not documents x query terms.
  struct Match {
    std::uint32_t term;
    std::uint32_t tf;
    bool in_title;
  };
  std::vector<Match> matches;
  std::vector<std::size_t> first_match(n_docs + 1, 0);
  std::vector<std::size_t> length(n_docs, 0);
  std::vector<std::size_t> df(terms, 0);
  std::vector<std::uint32_t> tf(terms, 0);        // scratch for one document
  std::vector<unsigned char> in_title(terms, 0);  // scratch for one document
  std::vector<std::uint32_t> touched;
  std::size_t total_length = 0;

  for (std::size_t d = 0; d < n_docs; ++d) {
    std::size_t len = 0;
    const auto count = [&](std::string_view t, bool title) {
      ++len;
      const int id = term_ids.find(t);
      if (id < 0) return;
      const auto q = static_cast<std::size_t>(id);
      if (tf[q]++ == 0) touched.push_back(static_cast<std::uint32_t>(q));
      if (title) in_title[q] = 1;
    };
    // The terms of title + " " + content are those of the title followed by
    // those of the content: the blank separates and no code point spans it.
    for_each_token(documents[d].title, [&](std::string_view t) { count(t, true); });
    for_each_token(documents[d].content, [&](std::string_view t) { count(t, false); });
    first_match[d] = matches.size();
    for (std::uint32_t q : touched) {
      ++df[q];
      matches.push_back({q, tf[q], in_title[q] != 0});
      tf[q] = 0;
      in_title[q] = 0;
    }
    touched.clear();
    length[d] = len;
    total_length += len;
  }
  first_match[n_docs] = matches.size();

  const double n = static_cast<double>(n_docs);
  double avgdl = static_cast<double>(total_length) / n;
  if (avgdl == 0) avgdl = 1;
  const std::vector<double> idf = bm25_idf(n_docs, df);

  std::vector<Scored> hits;
  for (std::size_t d = 0; d < n_docs; ++d) {
    if (first_match[d] == first_match[d + 1]) continue;  // no query term: score 0
    for (std::size_t m = first_match[d]; m < first_match[d + 1]; ++m) {
      tf[matches[m].term] = matches[m].tf;
      in_title[matches[m].term] = matches[m].in_title;
    }
    const double dl = static_cast<double>(length[d]);
    double score = 0;
    // Query order, once per occurrence: the sum's order fixes its rounding.
    for (std::size_t q : query_ids) {
      if (tf[q] == 0) continue;
      score += term_part(tf[q], dl, avgdl, idf[q], in_title[q] != 0);
    }
    for (std::size_t m = first_match[d]; m < first_match[d + 1]; ++m) {
      tf[matches[m].term] = 0;
      in_title[matches[m].term] = 0;
    }
    if (score > 0) hits.push_back({round_score(score), d});
  }

  // Stable order on the rounded score: equal scores keep the input order.
  const auto better = [](const Scored& a, const Scored& b) {
    return a.score > b.score || (a.score == b.score && a.index < b.index);
  };
  const std::size_t keep = top_k <= 0 ? 0 : std::min(hits.size(), static_cast<std::size_t>(top_k));
  std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(keep), hits.end(), better);

  std::vector<SearchHit> result;
  result.reserve(keep);
  for (std::size_t i = 0; i < keep; ++i) {
    const DocChunk& doc = documents[hits[i].index];
    result.push_back({doc.title, doc.path, doc.content, hits[i].score});
  }
  return result;
}

}  // namespace nd
