/*
 * Turns a batch of texts into one HTTP request, and the JSON answer back into one vector per text.
 * call_embeddings builds the URL and the body, posts them through post_service_json and hands a
 * successful answer to read_embeddings_answer, which refuses the whole answer at the first
 * mismatch instead of returning part of it. Nothing is kept between calls; the number of inputs is
 * what ties an answer to its request.
 */
#include "ai_client/embeddings_client.h"

#include <algorithm>
#include <optional>

#include "common/json.h"
#include "common/utf8.h"

namespace nd {

namespace {

ChatFailure bad_answer(std::string why) {
  return {ChatFailureKind::failed, 0, std::move(why)};
}

}  // namespace

std::string build_embeddings_url(const std::string& base_url) {
  std::string base = base_url.empty() ? DEFAULT_BASE_URL : base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.ends_with("/v1")) return base + "/embeddings";
  if (base.ends_with("/embeddings")) return base;
  return base + "/v1/embeddings";
}

std::string build_embeddings_body(const std::string& model, const std::vector<std::string>& inputs) {
  Json list = Json::array();
  for (const auto& text : inputs) list.push_back(text);
  return dump_ascii(Json{{"model", model}, {"input", std::move(list)}});
}

EmbeddingsResult read_embeddings_answer(const std::string& body, std::size_t count) {
  if (!is_valid_utf8(body)) return bad_answer("the answer is not valid UTF-8");
  Json doc;
  if (!parse_json_strict(body, doc) || !doc.is_object()) return bad_answer("the answer is not a JSON object");
  const auto data = doc.find("data");
  if (data == doc.end() || !data->is_array()) return bad_answer("the answer has no 'data' list");
  if (data->size() != count)
    return bad_answer("the answer has " + std::to_string(data->size()) + " vectors for " + std::to_string(count) +
                      " texts");
  // One slot per input. The equal count above and the range and duplicate checks below mean that
  // every slot is filled exactly once, so the last loop can dereference each optional.
  std::vector<std::optional<std::vector<float>>> placed(count);
  std::size_t width = 0;
  for (std::size_t n = 0; n < data->size(); ++n) {
    const Json& item = (*data)[n];
    if (!item.is_object()) return bad_answer("an element of 'data' is not an object");
    // Without an index, an element stands in its own place.
    std::size_t at = n;
    if (const auto index = item.find("index"); index != item.end()) {
      // With count 2, indexes 0 and 1 pass, while -1, 2 and 1.0 are refused.
      if (!index->is_number_integer() || index->get<long long>() < 0 ||
          static_cast<std::size_t>(index->get<long long>()) >= count)
        return bad_answer("an element of 'data' has an index out of range");
      at = static_cast<std::size_t>(index->get<long long>());
    }
    // Elements with and without an index can collide too: index 1 on the first and none on the
    // second both claim slot 1.
    if (placed[at]) return bad_answer("two elements of 'data' have the same index");
    const auto embedding = item.find("embedding");
    if (embedding == item.end() || !embedding->is_array() || embedding->empty())
      return bad_answer("an element of 'data' has no 'embedding' list");
    // Zero means "not set yet"; that works because an empty embedding has already been refused.
    if (width == 0) width = embedding->size();
    if (embedding->size() != width) return bad_answer("the vectors differ in length");
    std::vector<float> v;
    v.reserve(width);
    for (const Json& x : *embedding) {
      if (!x.is_number()) return bad_answer("an embedding holds something other than numbers");
      v.push_back(x.get<float>());
    }
    placed[at] = std::move(v);
  }
  std::vector<std::vector<float>> out;
  out.reserve(count);
  for (auto& v : placed) out.push_back(std::move(*v));
  return out;
}

EmbeddingsResult call_embeddings(const std::string& api_key, const std::string& base_url, const std::string& model,
                                 const std::vector<std::string>& inputs, LlmClientOptions options) {
  // No texts means no request, and the empty result counts as success whatever the key is.
  if (inputs.empty()) return std::vector<std::vector<float>>{};
  // `options` is a by-value copy, so the caller's own limit stays as it was.
  options.max_answer_bytes = std::max(options.max_answer_bytes, MAX_EMBEDDINGS_ANSWER_BYTES);
  ChatResult answer =
      post_service_json(api_key, build_embeddings_url(base_url), build_embeddings_body(model, inputs), options);
  if (!answer.ok()) return answer.error();
  return read_embeddings_answer(answer.value(), inputs.size());
}

}  // namespace nd
