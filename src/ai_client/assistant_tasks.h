// The assistant's three tasks: chat agent with file actions, summary with
// tags, and text polishing. Each builds its prompts, calls the service once
// and shapes the answer; a failure of the service comes back as it is.
#pragma once

#include <string>
#include <vector>

#include "ai_client/file_actions.h"
#include "ai_client/llm_client.h"
#include "common/json.h"
#include "search_engine/search_engine.h"

namespace nd {

// One file of the vault as listed to the agent.
struct FileSummaryEntry {
  std::string name;
  std::string filename;
  std::string path;
};

// Answers `question` about the vault (temperature 0.4). The system prompt
// states the action-block format and the environment: the open note
// (`current_note` {name, filename, path, content}; its first 3000 characters)
// and the first 30 names of `all_files_summary`; the user prompt carries
// `context_docs` as numbered reference documents. `history` (a JSON array of
// {role, content}) contributes, of its last 20 elements, the user/assistant
// turns with non-empty content, each cut to 4000 characters. Returns the
// reply split by parse_ai_file_actions, or the service's failure. `chat`
// replaces call_llm_chat when set.
Result<ParsedReply, ChatFailure> ai_chat_agent(const std::string& api_key, const std::string& base_url,
                                               const std::string& model_name, const std::string& question,
                                               const Json& current_note, const std::vector<SearchHit>& context_docs,
                                               const std::vector<FileSummaryEntry>& all_files_summary = {},
                                               const Json& history = Json(), const ChatFunction& chat = {});

// Asks for summary, tags, category and key points as JSON (temperature 0.3;
// the first 4000 characters of `content`) and returns the answer shaped by
// summary_from_answer, or the service's failure.
Result<Json, ChatFailure> ai_summarize_and_tag(const std::string& api_key, const std::string& base_url,
                                               const std::string& model_name, const std::string& title,
                                               const std::string& content, const ChatFunction& chat = {});

// {summary, tags, category, key_points}: members of the answer's object (a
// "```json" fence around it is allowed), defaults "", [], "默认分类", [] for
// absent ones; if the answer is no JSON object, the whole answer as summary
// with the defaults.
Json summary_from_answer(const std::string& answer);

// Polishes ("polish"), expands ("expand") or corrects ("fix_grammar") `text`
// (temperature 0.5); any other kind polishes. Returns the answer unchanged,
// or the service's failure.
ChatResult ai_polish_text(const std::string& api_key, const std::string& base_url, const std::string& model_name,
                          const std::string& text, const std::string& action_type = "polish",
                          const ChatFunction& chat = {});

}  // namespace nd
