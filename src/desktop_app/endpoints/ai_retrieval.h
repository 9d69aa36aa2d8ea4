// Retrieval by meaning as the endpoints use it: the settings of a request,
// the open vault's vectors, the question's vector, and the fusion of two
// rankings.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "semantic/embedder.h"
#include "store/desktop_config.h"

namespace nd {

class HttpRequest;

// Top-level configuration members of retrieval by meaning.
inline constexpr const char* EMBEDDING_MODEL_MEMBER = "ai_embedding_model";
inline constexpr const char* RETRIEVAL_MEMBER = "ai_retrieval";

enum class RetrievalMode { bm25, vector, both };

struct RetrievalSettings {
  RetrievalMode mode = RetrievalMode::bm25;
  EmbedSettings service;  // the key only when asked for
};

// The embedding settings of a loaded configuration (with its key when it
// was filled in): model (empty unless text), the `ai_config` base URL.
EmbedSettings embed_settings(const DesktopConfig& config);
// The settings of the request; `with_key` reads the key from the credential
// store (only when a model is set: without one, embedding is off anyway).
RetrievalSettings request_retrieval(const HttpRequest& h, bool with_key);

// The vectors of the request's vault for the configured model (opening the
// vault's index and embedder); null when there are none yet.
std::shared_ptr<const VaultVectors> request_vectors(const HttpRequest& h, const EmbedSettings& s);

// The vector of `question` from the service; none when it failed.
std::optional<std::vector<float>> embed_question(const EmbedSettings& s, const std::string& question);

// `x` rounded to 4 decimal places.
double round4(double x);

// Reciprocal rank fusion (k = 60) of rankings given as item numbers, best
// first: each item's sum of 1 / (60 + rank), rank from 1. Best first; ties
// keep the order in which items first appear (first list first).
struct Fused {
  std::size_t item;
  double score;
};
std::vector<Fused> fuse_ranks(const std::vector<std::vector<std::size_t>>& rankings);

// fuse_ranks() of rankings given as keys (anything ordered by `<`): each key
// once, with its fused score, best first.
template <class Key>
std::vector<std::pair<Key, double>> fuse_keys(const std::vector<std::vector<Key>>& rankings) {
  std::map<Key, std::size_t> item_of;
  std::vector<Key> items;
  std::vector<std::vector<std::size_t>> numbered(rankings.size());
  for (std::size_t list = 0; list < rankings.size(); ++list)
    for (const Key& key : rankings[list]) {
      const auto [it, added] = item_of.try_emplace(key, items.size());
      if (added) items.push_back(key);
      numbered[list].push_back(it->second);
    }
  std::vector<std::pair<Key, double>> out;
  for (const Fused& f : fuse_ranks(numbered)) out.emplace_back(items[f.item], f.score);
  return out;
}

}  // namespace nd
