// GET /api/files/search, /api/files/tags and /api/files/stat: answers from
// the vault index.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <unordered_map>

#include "common/time_ns.h"
#include "common/utf8.h"
#include "dialect/note_scan.h"
#include "endpoints/ai_retrieval.h"
#include "endpoints/api_errors.h"
#include "endpoints/application.h"
#include "endpoints/endpoints.h"
#include "endpoints/index_access.h"
#include "endpoints/request_context.h"
#include "endpoints/request_paths.h"
#include "http/handler.h"
#include "index/file_key.h"
#include "index/link_map.h"
#include "index/text_search.h"
#include "index/vault_watcher.h"
#include "parser/file_extension.h"

namespace nd {

namespace {

// Counted in code points, not bytes: 1000 Chinese characters still pass, although they take 3000
// bytes in UTF-8.
constexpr std::size_t QUERY_LIMIT_CHARS = 1000;
constexpr long long DEFAULT_LIMIT = 50;
constexpr long long MAX_LIMIT = 200;

// The limit text as a whole number clamped to 1..200; false when it is not
// one. Blank text is the default.
bool read_limit(const std::string& text, long long& out) {
  // Surrounding blanks are dropped first, so " 20 " reads as 20 and a text of blanks only counts
  // as not given.
  const std::string t = trim_unicode(text);
  if (t.empty()) {
    out = DEFAULT_LIMIT;
    return true;
  }
  std::size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
  // A sign alone has no digits and is refused.
  if (i == t.size()) return false;
  long long value = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    // For "12345" the value runs 1, 12, 123, 1234 and then stops at 2000, still above the maximum,
    // so the final clamp gives 200. Later characters are still looked at, so "99999x" is refused.
    value = std::min<long long>(value * 10 + (t[i] - '0'), MAX_LIMIT * 10);  // stays clamped, never overflows
  }
  // Numbers out of range are moved to the nearest bound and not refused: "0" and "-5" become 1,
  // "999" becomes 200.
  out = std::clamp<long long>(t[0] == '-' ? -value : value, 1, MAX_LIMIT);
  return true;
}

// The offset text as a whole number from 0 (blank: 0); false when it is not
// one.
bool read_offset(const std::string& text, std::size_t& out) {
  const std::string t = trim_unicode(text);
  out = 0;
  // Nine digits give at most 999999999, so the sum below cannot overflow. Longer texts are refused
  // even if they are only padded with zeros, and signs are refused as non-digits.
  if (t.size() > 9) return false;
  for (const char c : t) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<std::size_t>(c - '0');
  }
  return true;
}

// The order text (blank: relevance); false for an unknown one.
bool read_order(const std::string& text, SearchOrder& out) {
  // The names must match exactly, in lower case. An unknown one leaves out as it was, so the
  // caller must not use it after false.
  const std::string t = trim_unicode(text);
  if (t.empty() || t == "relevance")
    out = SearchOrder::relevance;
  else if (t == "modified")
    out = SearchOrder::modified;
  else if (t == "name")
    out = SearchOrder::name;
  else
    return false;
  return true;
}

std::string last_segment(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

namespace {

// How the files are ranked: by their words, by meaning, or both fused.
enum class SearchMode { words, meaning, both };

// On false the mode is not set at all, and files_search leaves it uninitialized before the call,
// so the result has to be checked first.
bool read_mode(const std::string& text, SearchMode& out) {
  const std::string t = trim_unicode(text);
  if (t.empty() || t == "words")
    out = SearchMode::words;
  else if (t == "meaning")
    out = SearchMode::meaning;
  else if (t == "both")
    out = SearchMode::both;
  else
    return false;
  return true;
}

// The query's words without the filters, for its vector.
std::string meaning_text(const std::string& q) {
  // "tag:work budget  path:a plan" becomes "budget plan". Only the space separates words, and the
  // empty word between two spaces is skipped, so the kept words end up joined by single spaces.
  std::string out;
  std::size_t at = 0;
  while (at < q.size()) {
    // find gives npos for the last word and min turns that into the end of the text; the step to
    // end + 1 then leaves the loop.
    const std::size_t end = std::min(q.find(' ', at), q.size());
    const std::string_view word = std::string_view(q).substr(at, end - at);
    if (!word.empty() && !word.starts_with("tag:") && !word.starts_with("path:")) {
      if (!out.empty()) out += ' ';
      out.append(word);
    }
    at = end + 1;
  }
  return out;
}

constexpr std::size_t SNIPPET_CHARS = 200;
// The cap on each of the two rankings that are fused. With mode=both the total therefore cannot
// exceed 400, however many files match.
constexpr std::size_t FUSION_FILES = 200;

// The texts are moved out, so the snippets are used up after this call. Each match becomes a
// two-element array.
Json snippets_json(std::vector<SearchSnippet>& snippets) {
  Json out = Json::array();
  for (auto& s : snippets) {
    Json matches = Json::array();
    for (const auto& [b, e] : s.matches) matches.push_back(Json::array({b, e}));
    Json snippet = Json::object();
    snippet["text"] = std::move(s.text);
    snippet["matches"] = std::move(matches);
    out.push_back(std::move(snippet));
  }
  return out;
}

// mode=meaning and mode=both: the files ranked by meaning (or fused with
// their ranking by words), paged as the words' answer is.
void search_by_meaning(HttpRequest& h, const std::string& q, SearchQuery query, SearchMode mode, const SearchPage& page,
                       std::vector<SearchFile> files, const std::shared_ptr<VaultIndex>& index) {
  // This check comes before any filtering or embedding, so a service that is switched off costs no
  // search work.
  const RetrievalSettings r = request_retrieval(h, true);
  if (!r.service.on()) return send_api_error(h, ApiError::embeddings_off);
  const auto read_text = [&](const SearchFile& f) { return index->text_or_current(f.path, *f.data); };

  // The files the filters let through (all without filters).
  std::optional<std::set<std::string>> allowed;
  // No value and an empty set mean different things: without filters allowed stays unset and every
  // file passes, while filters that match nothing leave an empty set that lets no file through.
  if (!query.tags.empty() || !query.folders.empty()) {
    SearchQuery filters;
    filters.tags = query.tags;
    filters.folders = query.folders;
    allowed.emplace();
    SearchPage all{0, 1, SearchOrder::relevance};
    // The search runs twice because a page needs a limit: the first run, with limit 1, only learns
    // the total, and the second asks for that many. With 340 matches it asks for 340; the lower
    // bound of 1 covers a total of zero.
    const std::size_t total = search_files(filters, files, all, read_text).total;
    all.limit = std::max<std::size_t>(total, 1);
    for (const auto& hit : search_files(filters, files, all, read_text).hits) allowed->insert(hit.path);
  }
  const auto passes = [&](const std::string& path) { return !allowed || allowed->contains(path); };

  // By meaning: each file by its best chunk. The service failing for the
  // query leaves the words alone (both), or nothing (meaning).
  std::vector<FileMatch> meaning;
  const auto vectors = request_vectors(h, r.service);
  // A query made of filters only leaves nothing to embed, so the service is not called and meaning
  // stays empty.
  const std::string text = meaning_text(q);
  if (vectors && !trim_unicode(text).empty())
    if (const auto vec = embed_question(r.service, text))
      for (auto& m : vectors->search_files(*vec))
        if (passes(m.path)) meaning.push_back(std::move(m));

  // The two positions point into words and meaning, so neither list may be reordered or shortened
  // once ranked is filled. At least one must be set: the output loop reads meaning_hit unchecked
  // when word_hit is empty.
  struct Ranked {
    std::string path;
    double score;
    std::optional<std::size_t> word_hit;  // in `words`
    std::optional<std::size_t> meaning_hit;
  };
  std::vector<Ranked> ranked;
  std::vector<FileHit> words;
  if (mode == SearchMode::meaning) {
    for (std::size_t i = 0; i < meaning.size(); ++i)
      ranked.push_back({meaning[i].path, round4(meaning[i].score), {}, i});
  } else {
    // A query without required terms adds no ranking by words. Relevance order is used whatever
    // page.order says, because the fusion receives bare lists of paths in which only the order
    // carries weight.
    if (!query.required.empty())
      words = search_files(query, files, SearchPage{0, FUSION_FILES, SearchOrder::relevance}, read_text).hits;
    std::vector<std::vector<std::string>> rankings(2);
    for (const auto& w : words) rankings[0].push_back(w.path);
    for (std::size_t i = 0; i < meaning.size() && i < FUSION_FILES; ++i) rankings[1].push_back(meaning[i].path);
    std::unordered_map<std::string, std::size_t> word_at, meaning_at;
    for (std::size_t i = 0; i < words.size(); ++i) word_at.emplace(words[i].path, i);
    // This covers the whole of meaning, not just the first 200 that were fused, so a file found by
    // its words may point to a match that had no part in its score.
    for (std::size_t i = 0; i < meaning.size(); ++i) meaning_at.emplace(meaning[i].path, i);
    for (auto& [path, score] : fuse_keys(rankings)) {
      // The path is moved into x here, so the lookups below must use x.path.
      Ranked x{std::move(path), round4(score), {}, {}};
      if (const auto it = word_at.find(x.path); it != word_at.end()) x.word_hit = it->second;
      if (const auto it = meaning_at.find(x.path); it != meaning_at.end()) x.meaning_hit = it->second;
      ranked.push_back(std::move(x));
    }
  }

  Json results = Json::array();
  // The offset has at most nine digits and the limit is at most 200, so their sum cannot overflow.
  // An offset past the end gives empty results while total still tells the full count.
  for (std::size_t i = page.offset; i < ranked.size() && i < page.offset + page.limit; ++i) {
    Ranked& x = ranked[i];
    Json r = Json::object();
    r["path"] = x.path;
    if (x.word_hit) {
      // A file found by its words keeps its title and highlighted snippets even if meaning found
      // it too; the score is the fused one, not the hit's own.
      FileHit& w = words[*x.word_hit];
      r["title"] = std::move(w.title);
      r["score"] = x.score;
      r["snippets"] = snippets_json(w.snippets);
    } else {
      // Found only by meaning: the start of its best chunk.
      const FileMatch& m = meaning[*x.meaning_hit];
      const auto d = index->derived(m.path);
      std::string chunk;
      // The chunk number comes from the vectors and the chunks from the index, and the two need
      // not describe the same state of the file. A number past the last chunk gives an empty
      // snippet instead of a read out of range.
      if (m.best_chunk < d->chunk_count()) chunk = d->chunk(m.best_chunk, index->text_or_current(m.path, *d));
      // The cut is made on code points, since cutting the UTF-8 bytes at 200 could split a
      // character.
      const std::u32string cps = utf8_to_u32(chunk);
      Json snippet = Json::object();
      snippet["text"] = u32_to_utf8(std::u32string_view(cps).substr(0, SNIPPET_CHARS));
      snippet["matches"] = Json::array();
      r["title"] = file_stem(last_segment(x.path));
      r["score"] = x.score;
      r["snippets"] = Json::array({std::move(snippet)});
    }
    results.push_back(std::move(r));
  }
  Json out = Json::object();
  out["success"] = true;
  out["results"] = std::move(results);
  out["total"] = ranked.size();
  h.send_json_response(out);
}

}  // namespace

// The parameters are checked first, in the order mode, query length, limit, offset, sort, and the
// first bad one decides the error. Then the listed files are joined with what the index knows of
// them, and either search_files ranks them by words or search_by_meaning takes over and sends the
// answer itself.
void endpoints::files_search(HttpRequest& h) {
  const std::string q = h.query_value("q");
  SearchMode mode;
  if (!read_mode(h.query_value("mode"), mode)) return send_api_error(h, ApiError::bad_mode);
  if (code_point_count(q) > QUERY_LIMIT_CHARS) return send_api_error(h, ApiError::query_too_long);
  long long limit = 0;
  if (!read_limit(h.query_value("limit"), limit)) return send_api_error(h, ApiError::bad_limit);
  SearchPage page;
  if (!read_offset(h.query_value("offset"), page.offset)) return send_api_error(h, ApiError::bad_offset);
  if (!read_order(h.query_value("sort"), page.order)) return send_api_error(h, ApiError::bad_sort);
  page.limit = static_cast<std::size_t>(limit);
  std::size_t total = 0;

  Json results = Json::array();
  SearchQuery query = parse_search_query(q);
  // Because this precedes the blank-query check, mode=meaning with an empty q still reports that
  // embeddings are off when no model is set.
  if (mode != SearchMode::words && !request_retrieval(h, false).service.model.size())
    return send_api_error(h, ApiError::embeddings_off);
  // A blank query is no error: it answers success with no results and a total of 0, even if tag or
  // path is given.
  if (!trim_unicode(q).empty() && !query.empty()) {
    if (const std::string tag = trim_unicode(h.query_value("tag")); !tag.empty())
      query.tags.push_back(tag[0] == '#' ? tag.substr(1) : tag);
    // The folder goes through the parser as a path: word, so it gets the same form as one typed
    // into q.
    if (const std::string folder = h.query_value("path"); !trim_unicode(folder).empty())
      query.folders.push_back(parse_search_query("path:" + trim_unicode(folder)).folders.front());

    // The watcher's keys stand in for a look at every file: the answer may
    // trail the disk by as much as the watcher does.
    std::vector<KeyedPath> listed = app_of(h).watchers().for_vault(request_vault(h))->listed_file_keys();
    const auto index = request_index(h);
    std::vector<std::shared_ptr<const SearchTerms>> kept;
    // From here on listed, derived and terms are parallel: position i means the same file in each,
    // so none of them may be sorted or filtered before files is built.
    auto derived = index->derived_known(listed, &kept);
    std::vector<std::shared_ptr<const DerivedFile>> reread;
    const auto terms = index->search_terms(listed, derived, std::move(kept), &reread);
    // Only non-null entries replace their counterpart, so the other files keep what derived_known
    // returned.
    for (std::size_t i = 0; i < reread.size(); ++i)
      if (reread[i]) derived[i] = reread[i];
    std::vector<SearchFile> files;
    files.reserve(listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
      // The title must be taken before the path is moved out of listed below. Without terms the
      // file name's stem stands in.
      std::string title = terms[i] ? terms[i]->title : file_stem(last_segment(listed[i].path));
      // A file without a key gets time 0.
      const std::int64_t mtime = listed[i].key ? listed[i].key->mtime_ns : 0;
      files.push_back({std::move(listed[i].path), std::move(title), derived[i], terms[i], mtime});
    }

    if (mode != SearchMode::words)
      return search_by_meaning(h, q, std::move(query), mode, page, std::move(files), index);
    const auto read_text = [&](const SearchFile& f) { return index->text_or_current(f.path, *f.data); };
    // total counts the matches beyond this page too, while hits holds only the page.
    SearchResults found = search_files(query, files, page, read_text);
    total = found.total;
    for (auto& hit : found.hits) {
      Json snippets = Json::array();
      for (auto& s : hit.snippets) {
        Json matches = Json::array();
        for (const auto& [b, e] : s.matches) matches.push_back(Json::array({b, e}));
        Json snippet = Json::object();
        snippet["text"] = std::move(s.text);
        snippet["matches"] = std::move(matches);
        snippets.push_back(std::move(snippet));
      }
      Json r = Json::object();
      r["path"] = std::move(hit.path);
      r["title"] = std::move(hit.title);
      r["score"] = hit.score;
      r["snippets"] = std::move(snippets);
      results.push_back(std::move(r));
    }
  }
  Json out = Json::object();
  out["success"] = true;
  out["results"] = std::move(results);
  out["total"] = total;
  h.send_json_response(out);
}

void endpoints::files_tags(HttpRequest& h) {
  // Tags group without case: each shows in its most common spelling (the
  // first seen among equals) with the number of notes that carry it.
  struct Group {
    std::int64_t notes = 0;
    std::vector<std::pair<std::string, std::int64_t>> spellings;  // first appearance order
  };
  std::vector<Group> groups;  // first appearance order
  std::unordered_map<std::string, std::size_t> slot;
  const auto map = request_link_map(h);
  for (std::size_t i = 0; i < map->paths().size(); ++i) {
    const NoteFacts* facts = map->facts(i);
    if (!facts) continue;
    // Holds the groups already counted for this note, so it has to start empty for each one.
    std::vector<std::size_t> seen;
    for (const auto& tag : facts->tags) {
      // The size passed here is the position the new group is about to take; for a known key it is
      // ignored. The reference to the group is taken only after emplace_back, because growing the
      // vector may move its elements.
      const auto [it, added] = slot.try_emplace(tag_key(tag), groups.size());
      if (added) groups.emplace_back();
      Group& g = groups[it->second];
      if (std::find(seen.begin(), seen.end(), it->second) == seen.end()) {
        seen.push_back(it->second);
        ++g.notes;
      }
      auto sp = std::find_if(g.spellings.begin(), g.spellings.end(), [&](const auto& p) { return p.first == tag; });
      if (sp == g.spellings.end())
        g.spellings.emplace_back(tag, 1);
      else
        ++sp->second;
    }
  }
  Json list = Json::array();
  for (auto& g : groups) {
    // max_element returns the first of equal maxima, which is what makes the earliest spelling win
    // a tie. The list cannot be empty, since a group gets its first spelling in the same pass that
    // creates it.
    const auto best = std::max_element(g.spellings.begin(), g.spellings.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    Json t = Json::object();
    t["name"] = best->first;
    t["count"] = g.notes;
    list.push_back(std::move(t));
  }
  Json out = Json::object();
  out["success"] = true;
  out["tags"] = std::move(list);
  h.send_json_response(out);
}

void endpoints::files_stat(HttpRequest& h) {
  std::string path_text, full;
  struct stat st;
  // The size and time below come from the st that this call fills, so nothing may read it when the
  // call returns false.
  if (!requested_file(h, path_text, full, st)) return;
  Json out = Json::object();
  out["success"] = true;
  out["path"] = path_text;
  out["size"] = static_cast<std::int64_t>(st.st_size);
  // Nanoseconds since 1970 are beyond 2^53, above which a JavaScript number loses digits, so the
  // time travels as decimal text.
  out["mtime_ns"] = ns_decimal_text(mtime_ns_of(st));
  h.send_json_response(out);
}

}  // namespace nd
