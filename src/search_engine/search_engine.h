// BM25 ranking of text chunks against a question, with a title boost.
#pragma once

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

 private:
  double k1_;
  double b_;
};

// The process-wide engine (k1 1.5, b 0.75).
extern const SimpleSearchEngine search_engine;

// `x` rounded to 4 decimal places: the double nearest to the decimal that is
// nearest to the exact binary value of `x`, exact ties to the even digit.
double round_score(double x);

}  // namespace nd
