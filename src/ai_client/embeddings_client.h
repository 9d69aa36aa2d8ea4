// Embeddings from the same OpenAI-style service as the chat: one vector per
// text, for retrieval by meaning.
#pragma once

#include <string>
#include <vector>

#include "ai_client/llm_client.h"
#include "common/status.h"

namespace nd {

// The request URL for a base URL: the default base when empty, trailing "/"
// removed, then "/embeddings" after a base ending in "/v1", the base itself
// when it ends in "/embeddings", else "/v1/embeddings" appended.
std::string build_embeddings_url(const std::string& base_url);

// The request body {"model", "input": [texts]} as pure-ASCII JSON.
std::string build_embeddings_body(const std::string& model, const std::vector<std::string>& inputs);

// Largest embeddings answer taken (a batch of 1536-wide vectors as JSON
// stays far below it).
inline constexpr std::size_t MAX_EMBEDDINGS_ANSWER_BYTES = std::size_t{64} << 20;

using EmbeddingsResult = Result<std::vector<std::vector<float>>, ChatFailure>;

// Reads the vectors out of a 2xx answer body: `data[i].embedding`, placed
// by each element's `index`, one per input (`count`), all of one length and
// all numbers; any other answer is a `failed` failure.
EmbeddingsResult read_embeddings_answer(const std::string& body, std::size_t count);

// POSTs `inputs` to the service's embeddings interface with `model` and
// returns one vector per input, in input order, or the failure. The key goes
// only to `base_url`, as "Authorization: Bearer"; TLS is verified and the
// answer bounded as for the chat (`options`, with max_answer_bytes raised to
// MAX_EMBEDDINGS_ANSWER_BYTES when smaller).
EmbeddingsResult call_embeddings(const std::string& api_key, const std::string& base_url, const std::string& model,
                                 const std::vector<std::string>& inputs, LlmClientOptions options = {});

}  // namespace nd
