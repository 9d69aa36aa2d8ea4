// Retrieval by meaning as the endpoints use it: the settings of a request,
// the open vault's vectors, the question's vector, and the fusion of two
// rankings.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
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

}  // namespace nd
