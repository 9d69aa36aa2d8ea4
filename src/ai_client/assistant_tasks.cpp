/*
 * Turns a request into chat messages, sends them once and shapes the answer. The agent task sends
 * a system prompt built from the fixed opening, the open note and file names, then the usable
 * history turns, then a user prompt with reference documents; its reply is split into text and
 * file actions. A summary is read from JSON, with the raw answer as fallback, while polished text
 * passes through untouched. The three tasks share one calling helper, which prefers a chat
 * function given by the caller, and the functions keep no state between calls.
 */
#include "ai_client/assistant_tasks.h"

#include <string_view>

#include "common/utf8.h"

namespace nd {
namespace {

// The agent's fixed opening; the action-block format here is the one that
// parse_ai_file_actions reads.
const char* const AGENT_PROMPT_HEAD[] = {
    "你是一个集成在个人知识库笔记软件中的超级AI助手兼文件管理智能体。",
    "你拥有对用户知识库笔记的完全读写、修改、重构、创建与删除能力。",
    "",
    "【你可以执行的文件操作】：",
    "当用户要求你创建、编写、修改、润色、追加或删除笔记时，请在回答正文之后输出一个带有操作指令的 action 代码块。",
    "格式必须严格遵守：",
    "```action",
    "{",
    "  \"action\": \"create\" | \"modify\" | \"append\" | \"delete\",",
    "  \"path\": \"文件名或相对路径.md\",",
    "  \"content\": \"写入的完整文本内容（针对 create 和 modify 全量覆写，或针对 append 追加）\",",
    "  \"description\": \"本次操作的简短描述\"",
    "}",
    "```",
    "如需批量处理多个文件，可以输出多个 action 块，或在一个 action 块中包含 JSON 数组。",
    "",
    "【当前环境信息】：",
};

// The four member names requested here are the ones summary_from_answer looks up. Renaming one on
// one side only would make that member fall back to its default.
const char SUMMARY_PROMPT[] =
    "你是一个笔记整理助手。请对用户提供的笔记或文档内容进行智能提炼，并严格以JSON格式返回：\n"
    "1. summary: 核心内容摘要（100-200字）\n"
    "2. tags: 推荐标签列表（3-6个关键词字符串数组）\n"
    "3. category: 推荐归档分类文件夹名\n"
    "4. key_points: 核心要点列表（字符串数组）";

const char POLISH_SYSTEM_PROMPT[] = "你是一位高效专业的文本编辑，请直接返回润色后的内容，不要添加多余客套话。";
const char POLISH_INSTRUCTION[] = "请润色以下文字，使其表达更准确、通顺、结构清晰，保持原意不变：";
const char EXPAND_INSTRUCTION[] = "请根据以下笔记要点进行扩写，丰富细节与论述，使其结构完整：";
const char FIX_GRAMMAR_INSTRUCTION[] = "请检查并修正以下文字中的错别字、语病和标点符号问题：";

const char DEFAULT_CATEGORY[] = "默认分类";
const char FENCE[] = "```";
const char JSON_FENCE[] = "```json";

// Text limits count code points, not bytes: 3000 Chinese characters pass whole, although they take
// 9000 bytes in UTF-8.
const std::size_t NOTE_CONTENT_LIMIT = 3000;
const std::size_t MAX_LISTED_FILES = 30;
const std::size_t MAX_HISTORY = 20;
const std::size_t HISTORY_CONTENT_LIMIT = 4000;
const std::size_t SUMMARY_CONTENT_LIMIT = 4000;

ChatResult call(const ChatFunction& chat, const std::string& api_key, const std::string& base_url,
                const std::string& model_name, const std::vector<ChatMessage>& messages, double temperature) {
  // An unset `chat` tests false, so callers that leave out the argument reach the real service.
  if (chat) return chat(api_key, base_url, model_name, messages, temperature);
  return call_llm_chat(api_key, base_url, model_name, messages, temperature);
}

// Text form of a value the front end should have sent as a string.
std::string as_text(const Json& value) {
  // A number 12 becomes "12" and an object its JSON text, so an odd type still reaches the prompt;
  // get<std::string> on it would throw.
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  return dump_api(value);
}

// The member `name` of `object` if it is non-empty, else null.
const Json* non_empty_member(const Json& object, const char* name) {
  const auto it = object.find(name);
  // An empty string, null and the number 0 count as empty, while 5 counts as content.
  if (it == object.end() || !json_non_empty(*it)) return nullptr;
  // The pointer leads into `object`, so it holds only while that value lives and stays unchanged.
  return &*it;
}

std::string agent_system_prompt(const Json& current_note, const std::vector<FileSummaryEntry>& all_files_summary) {
  std::vector<std::string> elements(std::begin(AGENT_PROMPT_HEAD), std::end(AGENT_PROMPT_HEAD));

  const Json* note_name = nullptr;
  if (current_note.is_object() && !current_note.empty()) {
    // The first non-empty key wins: {name: "", path: "P", filename: "F"} gives "F".
    for (const char* key : {"name", "filename", "path"})
      if (!note_name) note_name = non_empty_member(current_note, key);
  }
  if (note_name) {
    elements.push_back("- 用户当前正在主窗口查看/编辑的文件：" + as_text(*note_name));
    // Content is looked at only when a name was found; a note with content but no name is reported
    // as not open.
    if (const Json* content = non_empty_member(current_note, "content")) {
      elements.push_back(std::string("- 当前文件内容如下：\n") + FENCE + "\n" +
                         utf8_prefix(as_text(*content), NOTE_CONTENT_LIMIT) + "\n" + FENCE + "\n");
    }
  } else {
    elements.push_back("- 用户当前未打开特定笔记。\n");
  }

  if (!all_files_summary.empty()) {
    std::string names;
    for (std::size_t i = 0; i < all_files_summary.size() && i < MAX_LISTED_FILES; ++i) {
      const auto& entry = all_files_summary[i];
      if (i > 0) names += "、";
      // Here filename goes before name, the reverse of the order used for the open note.
      names += entry.filename.empty() ? entry.name : entry.filename;
    }
    elements.push_back("- 知识库现有部分文件：" + names + "\n");
  }

  std::string prompt;
  // Elements are joined by single newlines with none added at the end, so an element that needs a
  // blank line after it carries its own newline.
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) prompt.push_back('\n');
    prompt += elements[i];
  }
  return prompt;
}

std::string agent_user_prompt(const std::string& question, const std::vector<SearchHit>& context_docs) {
  std::string references;
  for (std::size_t i = 0; i < context_docs.size(); ++i) {
    const SearchHit& hit = context_docs[i];
    // Each block begins and ends with a newline, which puts a blank line between two documents.
    // Numbering starts at 1.
    references +=
        "\n--- 关联文档 " + std::to_string(i + 1) + ": " + hit.title + " (" + hit.path + ") ---\n" + hit.content + "\n";
  }
  std::string prompt;
  // Without documents the heading is left out too, and the prompt is just the instruction.
  if (!references.empty()) prompt = "知识库检索参考资料：\n" + references + "\n\n";
  prompt += "用户指令：" + question;
  return prompt;
}

void append_history(const Json& history, std::vector<ChatMessage>& messages) {
  if (!history.is_array()) return;
  // Cut to the last turns first; turns dropped below are not replaced.
  const std::size_t first = history.size() > MAX_HISTORY ? history.size() - MAX_HISTORY : 0;
  for (std::size_t i = first; i < history.size(); ++i) {
    const Json& turn = history[i];
    if (!turn.is_object()) continue;
    const auto role = turn.find("role");
    if (role == turn.end() || !role->is_string()) continue;
    const std::string& r = role->get_ref<const std::string&>();
    // Other roles are dropped, so a "system" turn in the history cannot add a second system
    // message.
    if (r != "user" && r != "assistant") continue;
    const Json* content = non_empty_member(turn, "content");
    if (!content) continue;
    messages.push_back({r, utf8_prefix(as_text(*content), HISTORY_CONTENT_LIMIT)});
  }
}

}  // namespace

Result<ParsedReply, ChatFailure> ai_chat_agent(const std::string& api_key, const std::string& base_url,
                                               const std::string& model_name, const std::string& question,
                                               const Json& current_note, const std::vector<SearchHit>& context_docs,
                                               const std::vector<FileSummaryEntry>& all_files_summary,
                                               const Json& history, const ChatFunction& chat) {
  std::vector<ChatMessage> messages;
  messages.push_back({"system", agent_system_prompt(current_note, all_files_summary)});
  append_history(history, messages);
  messages.push_back({"user", agent_user_prompt(question, context_docs)});
  ChatResult answer = call(chat, api_key, base_url, model_name, messages, 0.4);
  // Returning here keeps the parser away from a failed call, which has no answer to split.
  if (!answer.ok()) return answer.error();
  return parse_ai_file_actions(answer.value());
}

Result<Json, ChatFailure> ai_summarize_and_tag(const std::string& api_key, const std::string& base_url,
                                               const std::string& model_name, const std::string& title,
                                               const std::string& content, const ChatFunction& chat) {
  // Only the content is cut; the title goes in at full length.
  const std::vector<ChatMessage> messages = {
      {"system", SUMMARY_PROMPT},
      {"user", "标题: " + title + "\n正文内容:\n" + utf8_prefix(content, SUMMARY_CONTENT_LIMIT)},
  };
  const ChatResult answer = call(chat, api_key, base_url, model_name, messages, 0.3);
  if (!answer.ok()) return answer.error();
  return summary_from_answer(answer.value());
}

Json summary_from_answer(const std::string& answer) {
  // Models like to wrap the JSON in a fence; peel one off.
  std::string text = trim_unicode(answer);
  // The longer mark must be tried first, as "```json" also starts with "```" and peeling just that
  // would leave "json" before the object. sizeof counts the closing zero, so 8 - 1 removes 7
  // characters. Case matters: "```JSON" loses only its backticks and then fails to parse.
  if (text.starts_with(JSON_FENCE)) text.erase(0, sizeof JSON_FENCE - 1);
  if (text.starts_with(FENCE)) text.erase(0, sizeof FENCE - 1);
  // Each end is checked by itself, so an answer with an opening fence but no closing one can still
  // parse.
  if (text.ends_with(FENCE)) text.erase(text.size() - (sizeof FENCE - 1));
  text = trim_unicode(text);

  Json parsed;
  if (parse_json_strict(text, parsed) && parsed.is_object()) {
    // A member that is present keeps its value whatever the type, so null stays null; only an
    // absent one takes the fallback.
    const auto member = [&](const char* name, Json fallback) {
      const auto it = parsed.find(name);
      return it == parsed.end() ? fallback : *it;
    };
    // Building a new object fixes the member order and drops extra members the model sent.
    return Json{{"summary", member("summary", "")},
                {"tags", member("tags", Json::array())},
                {"category", member("category", DEFAULT_CATEGORY)},
                {"key_points", member("key_points", Json::array())}};
  }
  // This uses `answer`, not the peeled `text`, so fences and outer blanks stay in the summary.
  // Valid JSON that is no object, such as "[1, 2]", ends here too.
  return Json{
      {"summary", answer}, {"tags", Json::array()}, {"category", DEFAULT_CATEGORY}, {"key_points", Json::array()}};
}

ChatResult ai_polish_text(const std::string& api_key, const std::string& base_url, const std::string& model_name,
                          const std::string& text, const std::string& action_type, const ChatFunction& chat) {
  // Matching is exact, so "Expand" or an unknown kind keeps the polish instruction.
  const char* instruction = POLISH_INSTRUCTION;
  if (action_type == "expand") instruction = EXPAND_INSTRUCTION;
  if (action_type == "fix_grammar") instruction = FIX_GRAMMAR_INSTRUCTION;
  // The text goes in whole; unlike the other tasks, this one sets no length limit.
  const std::vector<ChatMessage> messages = {
      {"system", POLISH_SYSTEM_PROMPT},
      {"user", std::string(instruction) + "\n\n" + text},
  };
  return call(chat, api_key, base_url, model_name, messages, 0.5);
}

}  // namespace nd
