// Content search over the vault's files for people: every query word must
// occur in a file, phrases in sequence, ranked by BM25 over chunks.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "index/derived_file.h"

namespace nd {

struct SearchQuery {
  // Each requirement is a sequence of terms that must occur in order: one
  // word, a run of adjacent Han/kana/hangul characters, or a quoted phrase.
  std::vector<std::vector<std::string>> required;
  bool last_is_prefix = false;       // the last requirement's last term is still being typed
  std::vector<std::string> tags;     // tag:NAME filters
  std::vector<std::string> folders;  // path:FOLDER filters
  bool empty() const { return required.empty() && tags.empty() && folders.empty(); }
};

// Reads `q`: blank-separated words, "quoted phrases", tag:NAME and
// path:FOLDER. The last word matches as a prefix unless `q` ends in a blank.
SearchQuery parse_search_query(std::string_view q);

struct SearchFile {
  std::string path;   // vault-relative
  std::string title;  // file name without its extension
  std::shared_ptr<const DerivedFile> data;
  std::shared_ptr<const SearchTerms> terms = nullptr;  // of `data` and `title`; none: made for this search
  std::int64_t mtime_ns = 0;                           // for the order by modified time
};

struct SearchSnippet {
  std::string text;
  std::vector<std::pair<std::size_t, std::size_t>> matches;  // [begin, end) in UTF-16 units of `text`
};

struct FileHit {
  std::string path;
  std::string title;
  double score = 0;
  std::vector<SearchSnippet> snippets;  // at most three, best first
};

// The text a file's `data` was derived from (read only for the files shown
// and those without terms).
using FileTextReader = std::function<std::string(const SearchFile&)>;

// The files of `files` (walk order) that pass the filters and hold every
// requirement in their text or title, best first (ties in walk order), at
// most `limit`. Texts come from `read_text` (none: each data's own text).
std::vector<FileHit> search_files(const SearchQuery& query, const std::vector<SearchFile>& files, std::size_t limit,
                                  const FileTextReader& read_text = {});

enum class SearchOrder {
  relevance,  // best first, ties in walk order
  modified,   // newest first, ties by path
  name,       // by file name in code-point order, ties by path
};

// One page of the matching files.
struct SearchPage {
  std::size_t offset = 0;
  std::size_t limit = 50;
  SearchOrder order = SearchOrder::relevance;
};

struct SearchResults {
  std::vector<FileHit> hits;  // the page, at most `limit`
  std::size_t total = 0;      // every matching file
};

// As search_files above, ordered by `page.order`, the hits from
// `page.offset` on; `total` counts every match, so a caller can page through
// all of them. Snippets are made only for the page.
SearchResults search_files(const SearchQuery& query, const std::vector<SearchFile>& files, const SearchPage& page,
                           const FileTextReader& read_text = {});

}  // namespace nd
