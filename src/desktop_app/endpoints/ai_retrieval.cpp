// GET/POST /api/ai/retrieval, GET /api/ai/embedding_status, POST
// /api/ai/embedding_pause and GET /api/ai/related: retrieval by meaning.
#include "endpoints/ai_retrieval.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <unordered_map>

#include "ai_client/embeddings_client.h"
#include "common/json.h"
#include "common/utf8.h"
#include "endpoints/api_errors.h"
#include "endpoints/application.h"
#include "endpoints/endpoints.h"
#include "endpoints/index_access.h"
#include "endpoints/request_context.h"
#include "http/handler.h"
#include "index/link_map.h"
#include "store/desktop_config.h"

namespace nd {

namespace {

// Counted in bytes of the name as sent, before trimming, and inclusive: 200 bytes pass, 201 are
// refused.
constexpr std::size_t MAX_MODEL_BYTES = 200;
constexpr std::size_t RELATED_NOTES = 10;
// Flattens the lead of the first ranks: rank 1 gives 1/61 (0.0164) and rank 2 gives 1/62 (0.0161).
// An item in both rankings therefore beats the leader of a single one as long as its ranks are 61
// or better.
constexpr double RRF_K = 60;

const char* mode_name(RetrievalMode m) {
  switch (m) {
    case RetrievalMode::vector: return "vector";
    case RetrievalMode::both: return "both";
    case RetrievalMode::bm25: break;
  }
  return "bm25";
}

// Exact and case-sensitive, so "BM25" is no mode. The caller decides what an unknown text means:
// config_mode() falls back to bm25, ai_retrieval_post() refuses the request.
std::optional<RetrievalMode> mode_of(const std::string& text) {
  if (text == "bm25") return RetrievalMode::bm25;
  if (text == "vector") return RetrievalMode::vector;
  if (text == "both") return RetrievalMode::both;
  return std::nullopt;
}

// Lenient on purpose of reading saved data: a configuration that is no object, or a member that is
// absent, not text or unknown, gives bm25 instead of failing the request.
RetrievalMode config_mode(const DesktopConfig& config) {
  const auto it = config.is_object() ? config.find(RETRIEVAL_MEMBER) : config.end();
  if (it == config.end() || !it->is_string()) return RetrievalMode::bm25;
  return mode_of(it->get<std::string>()).value_or(RetrievalMode::bm25);
}

// Reads through the same lenient functions the searches use, so the page sees the settings in
// effect and not the raw members.
void send_settings(HttpRequest& h, const DesktopConfig& config) {
  Json out = Json::object();
  out["success"] = true;
  out[EMBEDDING_MODEL_MEMBER] = embed_settings(config).model;
  out[RETRIEVAL_MEMBER] = mode_name(config_mode(config));
  h.send_json_response(out);
}

const char* state_name(EmbedState s) {
  switch (s) {
    case EmbedState::embedding: return "embedding";
    case EmbedState::ready: return "ready";
    case EmbedState::failed: return "failed";
    case EmbedState::off: break;
  }
  return "off";
}

// While the service is off, no index is opened and the status keeps its defaults; only the pause
// flag is filled in, as it holds regardless of the settings.
void send_status(HttpRequest& h) {
  const RetrievalSettings r = request_retrieval(h, true);
  Application& app = app_of(h);
  EmbedStatus s;
  if (r.service.on()) {
    // Opens the vault's embedder when nothing else has.
    (void)request_index(h);
    s = app.embedder().status(request_vault(h));
  } else {
    s.paused = app.embedder().paused();
  }
  Json out = Json::object();
  out["success"] = true;
  out["state"] = state_name(s.state);
  out["done"] = s.done;
  out["total"] = s.total;
  out["paused"] = s.paused;
  if (s.state == EmbedState::failed) {
    const ChatFailure& f = s.failure;
    ApiError error = ApiError::ai_failed;
    std::string message;
    // The HTTP message takes two arguments, the status and the detail; the others take the detail
    // alone. A kind that is neither HTTP nor network stays ai_failed.
    if (f.kind == ChatFailureKind::http_status) {
      error = ApiError::ai_http_status;
      message = api_error_message(error, {std::to_string(f.http_status), f.detail});
    } else {
      if (f.kind == ChatFailureKind::network) error = ApiError::ai_network;
      message = api_error_message(error, {f.detail});
    }
    out["code"] = api_error_text(error).code;
    out["message"] = message;
  }
  h.send_json_response(out);
}

}  // namespace

// Members of the wrong type leave their defaults instead of throwing. The key is found only if the
// caller had the secrets filled into `config` beforehand.
EmbedSettings embed_settings(const DesktopConfig& config) {
  EmbedSettings s;
  if (!config.is_object()) return s;
  const auto model = config.find(EMBEDDING_MODEL_MEMBER);
  if (model != config.end() && model->is_string()) s.model = model->get<std::string>();
  const auto ai = config.find("ai_config");
  if (ai != config.end() && ai->is_object()) {
    s.api_key = text_member(*ai, "api_key");
    s.base_url = text_member(*ai, "base_url");
  }
  return s;
}

RetrievalSettings request_retrieval(const HttpRequest& h, bool with_key) {
  DesktopConfig config = request_config(h);
  // The credential store is asked only when an embedding model is set.
  if (with_key && !embed_settings(config).model.empty()) app_of(h).config().fill_secrets(config, Secrets::api_key);
  RetrievalSettings r;
  r.mode = config_mode(config);
  // Read again, because the key may have been filled in after the first look at the model.
  r.service = embed_settings(config);
  return r;
}

std::shared_ptr<const VaultVectors> request_vectors(const HttpRequest& h, const EmbedSettings& s) {
  (void)request_index(h);
  return app_of(h).embedder().vectors(request_vault(h), s.model);
}

std::optional<std::vector<float>> embed_question(const EmbedSettings& s, const std::string& question) {
  LlmClientOptions options;
  options.connect_timeout = std::chrono::seconds(10);
  options.read_timeout = std::chrono::seconds(30);
  options.answer_timeout = std::chrono::seconds(60);
  EmbeddingsResult r = call_embeddings(s.api_key, s.base_url, s.model, {question}, options);
  // One text was sent, so exactly one vector must come back; any other count is treated like a
  // failed call.
  if (!r.ok() || r.value().size() != 1) return std::nullopt;
  return std::move(r.value()[0]);
}

double round4(double x) {
  return std::round(x * 10000.0) / 10000.0;
}

// For {7, 3} and {3, 9}, item 3 gets 1/62 + 1/61 = 0.0325, item 7 gets 0.0164 and item 9 gets
// 0.0161, so the order is 3, 7, 9. An item repeated within one ranking would be counted once per
// place.
std::vector<Fused> fuse_ranks(const std::vector<std::vector<std::size_t>>& rankings) {
  std::vector<Fused> out;
  std::unordered_map<std::size_t, std::size_t> at;
  for (const auto& ranking : rankings)
    for (std::size_t r = 0; r < ranking.size(); ++r) {
      // `at` maps an item to its slot in `out`. A new item is given the slot the push_back() below
      // fills next, so the two lines must stay together.
      const auto [it, added] = at.try_emplace(ranking[r], out.size());
      if (added) out.push_back({ranking[r], 0.0});
      out[it->second].score += 1.0 / (RRF_K + static_cast<double>(r + 1));
    }
  // Must stay a stable sort: items with equal scores keep the order of first appearance only
  // because of it.
  std::stable_sort(out.begin(), out.end(), [](const Fused& a, const Fused& b) { return a.score > b.score; });
  return out;
}

void endpoints::ai_retrieval_get(HttpRequest& h) {
  send_settings(h, request_config(h));
}

// Both members are checked before anything is loaded or saved, so one bad member refuses the whole
// request. An absent member stays empty and leaves its saved value alone.
void endpoints::ai_retrieval_post(HttpRequest& h) {
  const Json& body = h.body();
  if (!body.is_object()) throw RequestFailure("request body is not a JSON object");
  std::optional<std::string> model;
  std::optional<RetrievalMode> mode;
  if (body.contains(EMBEDDING_MODEL_MEMBER)) {
    const Json& v = body.at(EMBEDDING_MODEL_MEMBER);
    // The type test must come first: get_ref() throws on a value that is not text.
    if (!v.is_string() || v.get_ref<const std::string&>().size() > MAX_MODEL_BYTES ||
        !is_valid_utf8(v.get_ref<const std::string&>()))
      return send_api_error(h, ApiError::bad_embedding_model);
    // A name of spaces alone becomes empty, which turns embedding off.
    model = trim_unicode(v.get<std::string>());
  }
  if (body.contains(RETRIEVAL_MEMBER)) {
    const Json& v = body.at(RETRIEVAL_MEMBER);
    mode = v.is_string() ? mode_of(v.get<std::string>()) : std::nullopt;
    if (!mode) return send_api_error(h, ApiError::bad_retrieval);
  }
  DesktopConfig config;
  {
    // The lock covers load, change and save together; otherwise an update made in between would be
    // overwritten by this older copy.
    auto lock = app_of(h).config().lock_updates();
    config = app_of(h).config().load(Secrets::none);
    if (model) config[EMBEDDING_MODEL_MEMBER] = *model;
    if (mode) config[RETRIEVAL_MEMBER] = mode_name(*mode);
    if (const Status s = app_of(h).config().save(config, Secrets::none); !s.ok())
      throw RequestFailure("cannot save the configuration: " + s.message());
  }
  // The embedder is told only after the save succeeded and the lock is released. The request's
  // context is then loaded again, since the answer is built from it and would otherwise show the
  // settings from before the save.
  app_of(h).embedder().settings_changed();
  load_request_context(h);
  send_settings(h, request_config(h));
}

void endpoints::ai_embedding_status(HttpRequest& h) {
  send_status(h);
}

void endpoints::ai_embedding_pause(HttpRequest& h) {
  const Json& value = h.body_member("paused");
  if (!value.is_boolean()) return send_api_error(h, ApiError::bad_paused);
  app_of(h).embedder().set_paused(value.get<bool>());
  send_status(h);
}

void endpoints::ai_related(HttpRequest& h) {
  std::string path_text, full;
  struct stat st;
  // On false the refusal has been sent already, so nothing more may be written.
  if (!requested_file(h, path_text, full, st)) return;
  const RetrievalSettings r = request_retrieval(h, true);
  if (!r.service.on()) return send_api_error(h, ApiError::embeddings_off);
  const std::string& vault = request_vault(h);
  // Cuts the vault and its slash: with vault "/v", "/v/a/b.md" becomes "a/b.md", the form in which
  // the vectors and the link map name notes.
  const std::string path = full.size() > vault.size() + 1 ? full.substr(vault.size() + 1) : path_text;

  Json notes = Json::array();
  const auto vectors = request_vectors(h, r.service);
  // No vectors yet, or none for this note, is no error: the answer is a success with an empty
  // list.
  const auto mean = vectors ? vectors->file_vector(path) : std::nullopt;
  if (mean) {
    // The note itself and every note it links stay out.
    std::set<std::string> excluded = {path};
    const auto map = request_link_map(h);
    const auto& paths = map->paths();
    // `resolved` runs parallel to `paths`, and its targets are positions in `paths` again;
    // negative ones name no note and are skipped.
    if (const auto it = std::find(paths.begin(), paths.end(), path); it != paths.end())
      for (const std::int32_t target : map->resolved[static_cast<std::size_t>(it - paths.begin())])
        if (target >= 0) excluded.insert(paths[static_cast<std::size_t>(target)]);
    for (const FileMatch& m : vectors->search_files(*mean)) {
      if (excluded.contains(m.path)) continue;
      Json n = Json::object();
      n["path"] = m.path;
      n["score"] = round4(std::clamp(static_cast<double>(m.score), 0.0, 1.0));
      notes.push_back(std::move(n));
      // Counted after the exclusions, so linked notes do not use up places in the list.
      if (notes.size() == RELATED_NOTES) break;
    }
  }
  Json out = Json::object();
  out["success"] = true;
  out["notes"] = std::move(notes);
  h.send_json_response(out);
}

}  // namespace nd
