// The AI endpoints: settings, summary, polishing, chat with retrieval over
// the vault, and running file actions.
#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_client/assistant_tasks.h"
#include "ai_client/file_actions.h"
#include "ai_client/llm_client.h"
#include "common/json.h"
#include "common/utf8.h"
#include "endpoints/ai_retrieval.h"
#include "endpoints/api_errors.h"
#include "endpoints/application.h"
#include "endpoints/endpoints.h"
#include "endpoints/file_actions_executor.h"
#include "endpoints/history_keep.h"
#include "endpoints/index_access.h"
#include "endpoints/request_context.h"
#include "http/handler.h"
#include "parser/extract_file_content.h"
#include "search_engine/chunk_terms.h"
#include "search_engine/search_engine.h"
#include "search_engine/tokenizer.h"
#include "store/config_limits.h"
#include "store/desktop_config.h"
#include "vault/vault_paths.h"
#include "vault/vault_walk.h"

namespace nd {

namespace {

constexpr int TOP_K = 5;

// Keeps each action's target in the history first.
KeepBefore history_keeper(const HttpRequest& h) {
  return [&h](const std::string& target) { return keep_version(h, target, HistorySource::assistant) == Kept::yes; };
}

// The key with all but its last four characters (code points) starred; a key
// of four characters or fewer is starred whole.
std::string masked_key(const std::string& key) {
  const std::u32string cps = utf8_to_u32(key);
  if (cps.size() <= 4) return std::string(cps.size(), '*');
  return std::string(cps.size() - 4, '*') + u32_to_utf8(std::u32string_view(cps).substr(cps.size() - 4));
}

// The `ai_config` object of a loaded configuration; null when it has none.
const Json& ai_settings(const DesktopConfig& config) {
  static const Json none;
  if (!config.is_object()) return none;
  const auto it = config.find("ai_config");
  return it == config.end() ? none : *it;
}

struct ServiceSettings {
  std::string api_key;
  std::string base_url;
  std::string model_name;
  LlmClientOptions options;  // the configured bounds
  ChatFunction chat;         // the client with those bounds
};

// Longest whole answer the configuration allows: top-level
// `ai_answer_timeout_seconds`, a positive number (at most a day); anything
// else gives the default.
std::chrono::milliseconds answer_timeout(const DesktopConfig& config) {
  constexpr double DAY = 24 * 3600;
  const auto it = config.is_object() ? config.find("ai_answer_timeout_seconds") : config.end();
  if (it == config.end() || !it->is_number()) return std::chrono::seconds(DEFAULT_ANSWER_TIMEOUT_SECONDS);
  const double seconds = it->get<double>();
  if (!(seconds > 0)) return std::chrono::seconds(DEFAULT_ANSWER_TIMEOUT_SECONDS);
  return std::chrono::milliseconds(static_cast<long long>(std::min(seconds, DAY) * 1000));
}

// The settings the tasks are called with; false (after the refusal was
// answered) when no key is set.
bool service_settings(HttpRequest& h, ServiceSettings& out) {
  DesktopConfig config = request_config(h);
  app_of(h).config().fill_secrets(config, Secrets::api_key);
  const Json& ai = ai_settings(config);
  out.api_key = text_member(ai, "api_key");
  out.base_url = text_member(ai, "base_url");
  out.model_name = text_member(ai, "model_name", CONFIGURED_DEFAULT_MODEL);
  out.options.answer_timeout = answer_timeout(config);
  out.chat = [options = out.options](const std::string& key, const std::string& base, const std::string& model,
                                     const std::vector<ChatMessage>& messages, double temperature) {
    return call_llm_chat(key, base, model, messages, temperature, options);
  };
  if (out.api_key.empty()) {
    send_api_error(h, ApiError::ai_no_key);
    return false;
  }
  return true;
}

// A failure of the service as the reply text carries it, and its code.
struct FailureReply {
  std::string text;
  const char* code;
};

FailureReply failure_reply(const ChatFailure& f) {
  const auto reply = [](ApiError error, std::initializer_list<std::string_view> parts) {
    return FailureReply{api_error_message(error, parts), api_error_text(error).code};
  };
  switch (f.kind) {
    case ChatFailureKind::no_key: return reply(ApiError::ai_no_key_reply, {});
    case ChatFailureKind::http_status:
      return reply(ApiError::ai_http_status, {std::to_string(f.http_status), f.detail});
    case ChatFailureKind::network: return reply(ApiError::ai_network, {f.detail});
    case ChatFailureKind::failed:
    case ChatFailureKind::stopped: break;
  }
  return reply(ApiError::ai_failed, {f.detail});
}

// Text form of a body value the tasks expect as text: a string as it is,
// null as `fallback`, anything else as its JSON text.
std::string task_text(const Json& value, const std::string& fallback) {
  if (value.is_null()) return fallback;
  if (value.is_string()) return value.get<std::string>();
  return dump_api(value);
}

// The actions of a request body; an element that is not an object abandons
// the request before any action runs. Nothing when `value` is not a list.
std::optional<std::vector<FileAction>> actions_from_body(const Json& value) {
  std::vector<FileAction> actions;
  if (!json_non_empty(value)) return actions;
  if (!value.is_array()) return std::nullopt;
  for (const Json& element : value) {
    if (!element.is_object()) throw RequestFailure("an action is not a JSON object");
    actions.push_back(FileAction{element});
  }
  return actions;
}

// The vault as the chat sees it: every file for the agent's list, and what
// was derived from each when `derive`.
struct VaultMaterial {
  std::vector<FileSummaryEntry> files;
  std::vector<std::shared_ptr<const DerivedFile>> derived;
  std::shared_ptr<VaultIndex> index;  // where `derived` came from
};

VaultMaterial gather_vault(const HttpRequest& h, bool derive) {
  VaultMaterial m;
  const std::string& vault_dir = request_vault(h);
  std::vector<std::string> paths;
  walk_vault(vault_dir, DotNames::skip, [&](const VaultFolder& folder) {
    for (const auto& name : folder.files) {
      paths.push_back(relative_child(folder.relative, name));
      m.files.push_back({name, name, paths.back()});
    }
  });
  // Files whose identity key is unchanged keep what was derived; the rest
  // are read on the worker pool, in walk order.
  if (derive) {
    m.index = request_index(h);
    m.derived = m.index->derived_all(paths);
  }
  return m;
}

// The best `k` chunks of the vault for `question` by BM25: ranked from the
// terms kept with each file (derived under the file's name, the path's last
// segment).
std::vector<RankedChunk> rank_vault_chunks(const VaultMaterial& vault, const std::string& question, int k) {
  std::vector<const ChunkTerms*> terms;
  terms.reserve(vault.derived.size());
  for (const auto& d : vault.derived) terms.push_back(&d->chat_terms);
  return rank_chunk_terms(search_engine, question, terms, k);
}

// The ranked chunks as hits, every chunk titled with its file's name.
std::vector<SearchHit> hits_of(const VaultMaterial& vault, const std::vector<RankedChunk>& ranked) {
  std::vector<SearchHit> hits;
  // Several hits can share a file: its text is read once.
  std::map<std::size_t, std::string> texts;
  for (const RankedChunk& r : ranked) {
    const FileSummaryEntry& file = vault.files[r.file];
    const DerivedFile& d = *vault.derived[r.file];
    auto [it, fresh] = texts.try_emplace(r.file);
    if (fresh) it->second = vault.index->text_or_current(file.path, d);
    hits.push_back({file.name, file.path, d.chunk(r.chunk, it->second), r.score});
  }
  return hits;
}

std::vector<SearchHit> rank_vault(const VaultMaterial& vault, const std::string& question) {
  return hits_of(vault, rank_vault_chunks(vault, question, TOP_K));
}

// How deep each list goes into the fusion of the two rankings.
constexpr int FUSION_DEPTH = 50;

// The chunks closest to the question by meaning, as ranked chunks of
// `vault` (cosine rounded to 4 places); none when embedding is off, has no
// vectors yet or the question's vector cannot be had.
std::vector<RankedChunk> rank_by_meaning(const HttpRequest& h, const VaultMaterial& vault, const EmbedSettings& s,
                                         const std::string& question, std::size_t k) {
  std::vector<RankedChunk> out;
  const auto vectors = request_vectors(h, s);
  if (!vectors || vectors->done() == 0) return out;
  const auto query = embed_question(s, question);
  if (!query) return out;
  std::map<std::string, std::size_t> file_of;
  for (std::size_t i = 0; i < vault.files.size(); ++i) file_of.emplace(vault.files[i].path, i);
  for (const ChunkMatch& m : vectors->search(*query, k)) {
    const auto it = file_of.find(m.path);
    // A file changed since it was embedded may have fewer chunks now.
    if (it == file_of.end() || m.chunk >= vault.derived[it->second]->chunk_count()) continue;
    out.push_back({it->second, m.chunk, round4(m.score)});
  }
  return out;
}

// The streamed chat's sources as `ai_retrieval` says: BM25 as chat_rag
// ranks (also whenever meaning gives nothing; none when the question has no
// terms, `!words`), by meaning, or both fused by reciprocal rank.
std::vector<SearchHit> rank_for_stream(const HttpRequest& h, const VaultMaterial& vault, const std::string& question,
                                       bool words) {
  // BM25 is ranked only where it is used.
  const auto bm25 = [&] { return words ? rank_vault(vault, question) : std::vector<SearchHit>{}; };
  const RetrievalSettings r = request_retrieval(h, true);
  if (r.mode == RetrievalMode::bm25 || !r.service.on()) return bm25();
  if (r.mode == RetrievalMode::vector) {
    const auto meaning = rank_by_meaning(h, vault, r.service, question, TOP_K);
    return meaning.empty() ? bm25() : hits_of(vault, meaning);
  }
  const auto meaning = rank_by_meaning(h, vault, r.service, question, FUSION_DEPTH);
  if (meaning.empty()) return bm25();
  // Chunks are keyed by file and chunk.
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> rankings(2);
  for (const RankedChunk& c : rank_vault_chunks(vault, question, FUSION_DEPTH))
    rankings[0].push_back({c.file, c.chunk});
  for (const RankedChunk& c : meaning) rankings[1].push_back({c.file, c.chunk});
  std::vector<RankedChunk> fused;
  for (const auto& [chunk, score] : fuse_keys(rankings)) {
    if (fused.size() == static_cast<std::size_t>(TOP_K)) break;
    fused.push_back({chunk.first, chunk.second, round4(score)});
  }
  return hits_of(vault, fused);
}

// With `passages` each source also carries the passage it was found by.
Json sources_json(const std::vector<SearchHit>& hits, bool passages) {
  Json out = Json::array();
  for (const auto& hit : hits) {
    Json s = Json::object();
    s["filename"] = hit.title;
    s["title"] = hit.title;
    s["path"] = hit.path;
    s["score"] = hit.score;
    if (passages) s["passage"] = hit.content;
    out.push_back(std::move(s));
  }
  return out;
}

// What a chat request asks for, read from its body.
struct ChatAsk {
  std::string question;
  bool use_rag = true;
  Json current_note;
  Json history;
  bool keep_previous = false;  // a page that can undo asks for what the actions replaced
  bool passages = false;       // each source also carries the passage it was found by
};

// Abandons the request when the body is not an object.
ChatAsk read_chat_ask(const HttpRequest& h) {
  h.body_member("query");
  ChatAsk ask;
  const Json* asked = first_non_empty_member(h.body(), {"query", "question"});
  ask.question = trim_unicode(asked ? task_text(*asked, "") : std::string());
  ask.use_rag = !h.body().contains("use_rag") || json_non_empty(h.body_member("use_rag"));
  ask.current_note = h.body().contains("current_note") ? h.body_member("current_note") : Json::object();
  const Json* earlier = first_non_empty_member(h.body(), {"history", "messages"});
  ask.history = earlier ? *earlier : Json::array();
  ask.keep_previous = h.body().contains("keep_previous") && json_non_empty(h.body_member("keep_previous"));
  ask.passages = h.body().contains("with_passages") && json_non_empty(h.body_member("with_passages"));
  return ask;
}

// The vault as the agent sees it, and the chunks ranked for the question.
struct ChatMaterial {
  VaultMaterial vault;
  std::vector<SearchHit> hits;
};

ChatMaterial chat_material(const HttpRequest& h, const ChatAsk& ask) {
  // Chunks only matter when the question has terms to rank them by.
  const bool rank = ask.use_rag && !tokenize(ask.question).empty();
  ChatMaterial m{gather_vault(h, rank), {}};
  if (rank) m.hits = rank_vault(m.vault, ask.question);
  return m;
}

// The same for the streamed chat, whose sources follow `ai_retrieval`.
ChatMaterial stream_material(const HttpRequest& h, const ChatAsk& ask) {
  const bool words = ask.use_rag && !tokenize(ask.question).empty();
  const bool meaning = ask.use_rag && !ask.question.empty() && request_retrieval(h, false).mode != RetrievalMode::bm25;
  if (!meaning) return chat_material(h, ask);
  ChatMaterial m{gather_vault(h, true), {}};
  m.hits = rank_for_stream(h, m.vault, ask.question, words);
  return m;
}

// Asks the agent through `chat`.
Result<ParsedReply, ChatFailure> ask_agent(const ServiceSettings& s, const ChatAsk& ask, const ChatMaterial& m,
                                           const ChatFunction& chat) {
  return ai_chat_agent(s.api_key, s.base_url, s.model_name, ask.question, ask.current_note, m.hits, m.vault.files,
                       ask.history, chat);
}

// A finished reply: its text and actions, and what running them did.
struct ChatOutcome {
  ParsedReply reply;
  std::optional<FailureReply> failed;
  Json auto_execute;
  ActionRun run;
};

// Splits the reply (a failure reads as the reply, split like one) and runs
// its actions when the settings say so.
ChatOutcome finish_chat(const HttpRequest& h, const ChatAsk& ask, const Result<ParsedReply, ChatFailure>& answered) {
  ChatOutcome o;
  if (!answered.ok()) o.failed = failure_reply(answered.error());
  o.reply = o.failed ? parse_ai_file_actions(o.failed->text) : answered.value();
  const Json& ai = ai_settings(request_config(h));
  o.auto_execute = ai.is_object() && ai.contains("auto_execute_actions") ? ai.at("auto_execute_actions") : Json(false);
  if (json_non_empty(o.auto_execute) && !o.reply.actions.empty())
    o.run = execute_file_actions(request_vault(h), o.reply.actions, {ask.keep_previous, history_keeper(h), true});
  return o;
}

// `reply`, `actions` and `auto_executed` of an outcome.
void put_reply(Json& out, const ChatOutcome& o) {
  Json actions = Json::array();
  for (const auto& a : o.reply.actions) actions.push_back(a.object);
  out["reply"] = o.reply.clean_text;
  out["actions"] = std::move(actions);
  out["auto_executed"] = o.auto_execute;
}

// What running the actions left to report, where there is any.
void put_action_run(Json& out, const ChatOutcome& o, const ChatAsk& ask) {
  if (!o.run.errors.empty()) out["action_errors"] = action_errors_json(o.run.errors);
  if (ask.keep_previous && !o.run.previous.empty()) out["previous"] = previous_json(o.run.previous);
  // Left for review: the history could not keep what they would replace.
  if (!o.run.held.empty()) out["held_actions"] = o.run.held;
}

// One server-sent event: its name and one line of JSON.
std::string stream_event(std::string_view name, const Json& data) {
  std::string out = "event: ";
  out.append(name);
  out += "\ndata: ";
  out += dump_api(data);
  out += "\n\n";
  return out;
}

}  // namespace

void endpoints::ai_config_get(HttpRequest& h) {
  DesktopConfig config = request_config(h);
  app_of(h).config().fill_secrets(config, Secrets::api_key);
  const Json& stored = ai_settings(config);
  Json settings = stored.is_object() ? stored : default_ai_config();
  if (auto it = settings.find("api_key"); it != settings.end())
    *it = masked_key(it->is_string() ? it->get<std::string>() : dump_api(*it));
  Json out = Json::object();
  out["success"] = true;
  out["config"] = std::move(settings);
  h.send_json_response(out);
}

void endpoints::ai_config_post(HttpRequest& h) {
  // Text members: absent or null take the fallback, other kinds are refused.
  std::string texts[3];
  const char* const names[3] = {"api_key", "base_url", "model_name"};
  const char* const fallbacks[3] = {"", "", CONFIGURED_DEFAULT_MODEL};
  for (int i = 0; i < 3; ++i) {
    const Json& value = h.body_member(names[i]);
    if (!config_value_fits(value)) return send_api_error(h, ApiError::config_too_large);
    if (value.is_null()) {
      texts[i] = fallbacks[i];
      continue;
    }
    const TextValue v = json_text(value, names[i]);
    if (!v.ok()) return send_not_text(h, v.error());
    texts[i] = trim_unicode(v.value());
  }
  const bool has_provider = h.body().contains("provider");
  if (!config_value_fits(h.body_member("provider"))) return send_api_error(h, ApiError::config_too_large);

  Json settings = Json::object();
  settings["provider"] = has_provider ? h.body_member("provider") : Json("custom");
  settings["api_key"] = texts[0];
  settings["base_url"] = texts[1];
  settings["model_name"] = texts[2];
  settings["auto_execute_actions"] = json_non_empty(h.body_member("auto_execute_actions"));

  {
    auto lock = app_of(h).config().lock_updates();
    DesktopConfig config = app_of(h).config().load(Secrets::api_key);
    // The masked form sent back by a settings form keeps the stored key.
    const std::string held = text_member(ai_settings(config), "api_key");
    if (texts[0] == masked_key(held)) settings["api_key"] = held;
    config["ai_config"] = std::move(settings);
    if (const Status s = app_of(h).config().save(config, Secrets::api_key); !s.ok())
      throw RequestFailure("cannot save the configuration: " + s.message());
  }
  Json out = Json::object();
  out["success"] = true;
  out["message"] = "AI 配置已保存";
  // The key or service may be new: embedding starts over with them.
  app_of(h).embedder().settings_changed();
  h.send_json_response(out);
}

void endpoints::ai_execute_actions(HttpRequest& h) {
  const std::optional<std::vector<FileAction>> actions = actions_from_body(h.body_member("actions"));
  if (!actions) return send_api_error(h, ApiError::actions_not_list);
  const bool keep_previous = h.body().contains("keep_previous") && json_non_empty(h.body_member("keep_previous"));
  const ActionRun run = execute_file_actions(request_vault(h), *actions, {keep_previous, history_keeper(h)});
  Json out = Json::object();
  out["success"] = true;
  out["results"] = run.results;
  if (!run.errors.empty()) out["action_errors"] = action_errors_json(run.errors);
  if (keep_previous && !run.previous.empty()) out["previous"] = previous_json(run.previous);
  h.send_json_response(out);
}

void endpoints::ai_summarize(HttpRequest& h) {
  ServiceSettings s;
  if (!service_settings(h, s)) return;
  const std::string content = task_text(h.body_member("content"), "");
  const std::string filename = task_text(h.body_member("filename"), "笔记");
  const auto summary = ai_summarize_and_tag(s.api_key, s.base_url, s.model_name, filename, content, s.chat);
  Json out = Json::object();
  out["success"] = true;
  if (summary.ok()) {
    out["result"] = summary.value();
    return h.send_json_response(out);
  }
  // The page reads a failure as the summary itself.
  const FailureReply failed = failure_reply(summary.error());
  out["result"] = summary_from_answer(failed.text);
  h.send_json_response(out, 200, failed.code);
}

void endpoints::ai_polish(HttpRequest& h) {
  ServiceSettings s;
  if (!service_settings(h, s)) return;
  const std::string content = task_text(h.body_member("content"), "");
  const std::string action = task_text(h.body_member("action"), "polish");
  const ChatResult polished = ai_polish_text(s.api_key, s.base_url, s.model_name, content, action, s.chat);
  const std::optional<FailureReply> failed =
      polished.ok() ? std::nullopt : std::optional(failure_reply(polished.error()));
  const std::string& text = failed ? failed->text : polished.value();
  Json out = Json::object();
  out["success"] = true;
  out["result"] = text;
  out["polished_text"] = text;
  h.send_json_response(out, 200, failed ? failed->code : "");
}

void endpoints::ai_chat_rag(HttpRequest& h) {
  const ChatAsk ask = read_chat_ask(h);
  ServiceSettings s;
  if (!service_settings(h, s)) return;
  const ChatMaterial m = chat_material(h, ask);
  const ChatOutcome o = finish_chat(h, ask, ask_agent(s, ask, m, s.chat));
  Json out = Json::object();
  out["success"] = true;
  put_reply(out, o);
  out["sources"] = sources_json(m.hits, ask.passages);
  put_action_run(out, o, ask);
  h.send_json_response(out, 200, o.failed ? o.failed->code : "");
}

void endpoints::ai_chat_stream(HttpRequest& h) {
  const ChatAsk ask = read_chat_ask(h);
  ServiceSettings s;
  if (!service_settings(h, s)) return;
  const ChatMaterial m = stream_material(h, ask);

  h.begin_stream(200, {{"Content-Type", "text/event-stream; charset=utf-8"},
                       {"Cache-Control", "no-store"},
                       {"Access-Control-Allow-Origin", h.server().own_origin},
                       {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
                       {"Access-Control-Allow-Headers", "Content-Type, Authorization"}});
  if (!h.send_part(stream_event("sources", sources_json(m.hits, ask.passages)))) return;

  // A page that closes the stream stops the service's answer with it.
  ChatStreamHooks hooks;
  hooks.on_piece = [&h](std::string_view piece) {
    Json delta = Json::object();
    delta["text"] = std::string(piece);
    return h.send_part(stream_event("delta", delta));
  };
  hooks.keep_going = [&h] { return !h.client_left() && !h.server().stopping->load(); };
  const ChatFunction streamed = [&](const std::string& key, const std::string& base, const std::string& model,
                                    const std::vector<ChatMessage>& messages, double temperature) {
    return call_llm_chat_stream(key, base, model, messages, temperature, hooks, s.options);
  };
  const Result<ParsedReply, ChatFailure> answered = ask_agent(s, ask, m, streamed);
  // Nothing runs for a page that has gone.
  if (!answered.ok() && answered.error().kind == ChatFailureKind::stopped) return;
  if (h.client_left()) return;

  const ChatOutcome o = finish_chat(h, ask, answered);
  Json out = Json::object();
  if (o.failed) {
    out["message"] = o.reply.clean_text;
    out["code"] = o.failed->code;
    h.send_part(stream_event("error", out));
    return;
  }
  put_reply(out, o);
  put_action_run(out, o, ask);
  h.send_part(stream_event("done", out));
}

void endpoints::ai_test(HttpRequest& h) {
  DesktopConfig config = request_config(h);
  app_of(h).config().fill_secrets(config, Secrets::api_key);
  const Json& ai = ai_settings(config);
  const std::string saved_key = text_member(ai, "api_key");
  const std::string saved_base = text_member(ai, "base_url");
  // The settings being edited; absent or null members are the saved ones.
  std::string texts[3] = {"", saved_base, text_member(ai, "model_name", CONFIGURED_DEFAULT_MODEL)};
  const char* const names[3] = {"api_key", "base_url", "model_name"};
  for (int i = 0; i < 3; ++i) {
    const Json& value = h.body_member(names[i]);
    if (value.is_null()) continue;
    const TextValue v = json_text(value, names[i]);
    if (!v.ok()) return send_not_text(h, v.error());
    texts[i] = trim_unicode(v.value());
  }
  std::string key = texts[0];
  const bool saved_service = build_chat_url(texts[1]) == build_chat_url(saved_base);
  Json out = Json::object();
  out["success"] = true;
  const auto refuse = [&](ApiError error) {
    out["ok"] = false;
    out["code"] = api_error_text(error).code;
    out["message"] = api_error_message(error);
    h.send_json_response(out);
  };
  // The saved key (or its masked form sent back) goes only to the saved service.
  if (key.empty() || key == masked_key(saved_key)) {
    if (!saved_service && !saved_key.empty()) return refuse(ApiError::ai_key_elsewhere);
    key = saved_key;
  }
  if (key.empty()) return refuse(ApiError::ai_no_key);

  LlmClientOptions options;
  options.connect_timeout = std::chrono::seconds(10);
  options.read_timeout = std::chrono::seconds(30);
  options.answer_timeout = std::chrono::seconds(60);
  const ChatResult r = call_llm_chat(key, texts[1], texts[2], {{"user", "ping"}}, 0, options);
  if (r.ok()) {
    out["ok"] = true;
    out["code"] = "connected";
    out["message"] = "连接成功";
  } else {
    const FailureReply failed = failure_reply(r.error());
    out["ok"] = false;
    out["code"] = failed.code;
    out["message"] = failed.text;
  }
  h.send_json_response(out);
}

}  // namespace nd
