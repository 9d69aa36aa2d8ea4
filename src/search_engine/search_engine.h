// BM25 ranking of text chunks against a question, with a title boost.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace nd {

// One chunk offered for ranking.
struct DocChunk {
  std::string title;    // name of the file the chunk comes from
  std::string path;     // vault-relative path of that file; not ranked
  std::string content;  // the chunk text
};

// A ranked copy of a DocChunk.
struct SearchHit {
  std::string title;
  std::string path;
  std::string content;
  double score = 0.0;  // BM25 score rounded to 4 decimal places
};

// Okapi BM25 over the collection handed to each call; keeps no index and no
// state besides its two parameters, so one instance serves all threads.
class SimpleSearchEngine {
 public:
  constexpr explicit SimpleSearchEngine(double k1 = 1.5, double b = 0.75) : k1_(k1), b_(b) {}

  double k1() const { return k1_; }
  double b() const { return b_; }

  // Scores every document against `query` (terms of tokenize, duplicates
  // counted; a term also in the title counts double) and returns the
  // documents with a positive score, best first by score rounded to 4
  // places, ties in input order, at most `top_k` (none if top_k <= 0).
  // A blank query, a query without terms or no documents give no hits.
  std::vector<SearchHit> search(std::string_view query, const std::vector<DocChunk>& documents, int top_k = 5) const;

  // One query term's share of a document's score: it occurs `f` (> 0)
  // times in a document of `dl` terms, doubled when it is in the title.
  double term_part(double f, double dl, double avgdl, double idf, bool in_title) const {
    const double num = f * (k1_ + 1);
    const double denom = f + k1_ * ((1 - b_) + b_ * (dl / avgdl));
    double part = idf * (num / denom);
    if (in_title) part *= 2;
    return part;
  }

 private:
  double k1_;
  double b_;
};

// The process-wide engine (k1 1.5, b 0.75).
extern const SimpleSearchEngine search_engine;

// The idf of each term held by df[i] of `n_docs` documents.
std::vector<double> bm25_idf(std::size_t n_docs, const std::vector<std::size_t>& df);

// `x` rounded to 4 decimal places: the double nearest to the decimal that is
// nearest to the exact binary value of `x`, exact ties to the even digit.
double round_score(double x);

}  // namespace nd
