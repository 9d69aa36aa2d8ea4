/*
 * Checks the prompts, settings and answer shaping of the assistant tasks without a network. The
 * tests hand a FakeChat to the task in place of the service; it records the arguments of each call
 * and answers with a scripted reply or failure. Expected prompts are written out here and not
 * taken from the implementation, so a change in wording, order or blank lines makes a test fail.
 * Answer tests feed model replies through a task and compare the parsed result or its JSON text.
 */
#include "ai_client/assistant_tasks.h"

#include <optional>

#include <gtest/gtest.h>

namespace nd {
namespace {

// The agent's fixed opening, as the model must read it.
const std::string HEAD =
    "你是一个集成在个人知识库笔记软件中的超级AI助手兼文件管理智能体。\n"
    "你拥有对用户知识库笔记的完全读写、修改、重构、创建与删除能力。\n"
    "\n"
    "【你可以执行的文件操作】：\n"
    "当用户要求你创建、编写、修改、润色、追加或删除笔记时，请在回答正文之后输出一个带有操作指令的 action 代码块。\n"
    "格式必须严格遵守：\n"
    "```action\n"
    "{\n"
    "  \"action\": \"create\" | \"modify\" | \"append\" | \"delete\",\n"
    "  \"path\": \"文件名或相对路径.md\",\n"
    "  \"content\": \"写入的完整文本内容（针对 create 和 modify 全量覆写，或针对 append 追加）\",\n"
    "  \"description\": \"本次操作的简短描述\"\n"
    "}\n"
    "```\n"
    "如需批量处理多个文件，可以输出多个 action 块，或在一个 action 块中包含 JSON 数组。\n"
    "\n"
    "【当前环境信息】：";

// Starts with the newline that joins it to HEAD and ends with its own. A file list after it begins
// with another joining newline, which makes the blank line between them.
const std::string NO_NOTE = "\n- 用户当前未打开特定笔记。\n";

// Stands in for the service and records what the task sent.
struct FakeChat {
  // Holds copies, because the message list belongs to the task and is gone once it returns.
  struct Call {
    std::string api_key, base_url, model_name;
    std::vector<ChatMessage> messages;
    double temperature;
  };
  std::string reply = "ok";
  std::optional<ChatFailure> failure;  // answered instead of `reply` when set
  std::vector<Call> calls;

  // The returned function captures `this`, so the FakeChat must outlive it and not be moved.
  // `reply` and `failure` are read at call time, so a test may change them between calls.
  ChatFunction fn() {
    return [this](const std::string& k, const std::string& b, const std::string& m,
                  const std::vector<ChatMessage>& msgs, double t) -> ChatResult {
      calls.push_back({k, b, m, msgs, t});
      if (failure) return *failure;
      return reply;
    };
  }
  // Needs at least one recorded call. The reference points into `calls`, and a further call may
  // reallocate the vector and invalidate it.
  const Call& last() const { return calls.back(); }
};

// Counts units, not bytes: repeat("字", 2999) is 2999 code points but 8997 bytes.
std::string repeat(const std::string& unit, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

// The three fields differ, so a prompt shows which one was used: entry 0 is n0.md, f0.md and
// d/f0.md.
std::vector<FileSummaryEntry> files(std::size_t n) {
  std::vector<FileSummaryEntry> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(
        {"n" + std::to_string(i) + ".md", "f" + std::to_string(i) + ".md", "d/f" + std::to_string(i) + ".md"});
  return out;
}

// Reaches the prompt through the public task, as the builder of the same name is local to the
// implementation. The system prompt is the first message sent.
std::string agent_system_prompt(const Json& note, const std::vector<FileSummaryEntry>& list) {
  FakeChat chat;
  ai_chat_agent("k", "b", "m", "q", note, {}, list, Json(), chat.fn());
  return chat.last().messages.front().content;
}

TEST(ChatAgentSystemPrompt, NoteAndFileListVariants) {
  // Each `tail` is everything after HEAD, beginning with the joining newline, so a case also fails
  // on surplus text.
  const struct {
    const char* name;
    Json note;
    std::size_t file_count;
    std::string tail;
  } cases[] = {
      {"PathOnlyWithContent",
       {{"path", "dir/a.md"}, {"content", "正文"}},
       0,
       "\n- 用户当前正在主窗口查看/编辑的文件：dir/a.md\n- 当前文件内容如下：\n```\n正文\n```\n"},
      {"NameWinsNoContentNoFiles",
       {{"path", "P"}, {"filename", "F"}, {"name", "N"}},
       0,
       "\n- 用户当前正在主窗口查看/编辑的文件：N"},
      {"FilenameBeforePath",
       {{"name", ""}, {"path", "P"}, {"filename", "F"}, {"content", ""}},
       0,
       "\n- 用户当前正在主窗口查看/编辑的文件：F"},
      {"NumberNameAsText", {{"name", 12}}, 0, "\n- 用户当前正在主窗口查看/编辑的文件：12"},
      {"NamesEmptyContentIgnored",
       {{"name", ""}, {"filename", ""}, {"path", ""}, {"content", "x"}},
       2,
       NO_NOTE + "\n- 知识库现有部分文件：f0.md、f1.md\n"},
      {"NoNoteWithFiles", Json::object(), 1, NO_NOTE + "\n- 知识库现有部分文件：f0.md\n"},
      {"NullNoteNoFiles", Json(), 0, NO_NOTE},
      {"NoteNotAnObject", Json("a.md"), 0, NO_NOTE},
      {"NoteContentAndFiles",
       {{"name", "a.md"}, {"content", "c"}},
       1,
       "\n- 用户当前正在主窗口查看/编辑的文件：a.md\n- 当前文件内容如下：\n```\nc\n```\n\n"
       "- 知识库现有部分文件：f0.md\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(agent_system_prompt(c.note, files(c.file_count)), HEAD + c.tail) << c.name;
}

TEST(ChatAgentSystemPrompt, NoteContentCutTo3000CodePoints) {
  // 2999 three-byte characters and one "a" make exactly 3000 code points. One too many would let a
  // "b" through, and a byte limit would cut much earlier.
  const std::string content = repeat("字", 2999) + "a" + repeat("b", 2000);
  const std::string prompt = agent_system_prompt({{"name", "a.md"}, {"content", content}}, {});
  EXPECT_EQ(prompt, HEAD + "\n- 用户当前正在主窗口查看/编辑的文件：a.md\n- 当前文件内容如下：\n```\n" +
                        repeat("字", 2999) + "a\n```\n");
}

TEST(ChatAgentSystemPrompt, FirstThirtyNamesFilenameElseName) {
  // 45 files exceed the limit of 30, so f29.md must be the last one listed. Entry 1 has no
  // filename and shows up as n1.md.
  auto list = files(45);
  list[1].filename = "";
  std::string names = "f0.md、n1.md";
  for (int i = 2; i < 30; ++i) names += "、f" + std::to_string(i) + ".md";
  EXPECT_EQ(agent_system_prompt(Json::object(), list), HEAD + NO_NOTE + "\n- 知识库现有部分文件：" + names + "\n");
}

TEST(ChatAgent, UserPromptWithReferenceDocuments) {
  FakeChat chat;
  const std::vector<SearchHit> hits = {{"a.md", "x/a.md", "第一段\n内容", 1.5}, {"b.txt", "b.txt", "second", 0.2}};
  ai_chat_agent("k", "b", "m", "怎么做？", Json::object(), hits, {}, Json(), chat.fn());
  EXPECT_EQ(chat.last().messages.back().role, "user");
  // The last document's own newline and the two after the list leave two blank lines before the
  // instruction.
  EXPECT_EQ(chat.last().messages.back().content,
            "知识库检索参考资料：\n"
            "\n--- 关联文档 1: a.md (x/a.md) ---\n第一段\n内容\n"
            "\n--- 关联文档 2: b.txt (b.txt) ---\nsecond\n"
            "\n\n用户指令：怎么做？");

  // With no documents the heading disappears, while the instruction label stays even for an empty
  // question.
  ai_chat_agent("k", "b", "m", "", Json::object(), {}, {}, Json(), chat.fn());
  EXPECT_EQ(chat.last().messages.back().content, "用户指令：");
}

TEST(ChatAgent, HistoryCutToTwentyThenFiltered) {
  Json history = Json::array();
  // These five fall outside the last 20 of 25 turns. Filtering before cutting would leave 22
  // usable turns and let "old2" to "old4" in.
  for (int i = 0; i < 5; ++i) history.push_back({{"role", "user"}, {"content", "old" + std::to_string(i)}});
  for (int i = 0; i < 20; ++i) {
    // The three system turns replace assistant ones, so t2 and t4 become neighbours with the same
    // role; they are sent as separate messages.
    const std::string role = (i == 3 || i == 9 || i == 15) ? "system" : (i % 2 ? "assistant" : "user");
    history.push_back({{"role", role}, {"content", "t" + std::to_string(i)}});
  }
  FakeChat chat;
  ai_chat_agent("k", "b", "m", "q", Json::object(), {}, {}, history, chat.fn());
  const auto& messages = chat.last().messages;
  // One system prompt, 20 - 3 history turns and one user prompt. History therefore fills indexes 1
  // to 17.
  ASSERT_EQ(messages.size(), 1u + 17u + 1u);
  EXPECT_EQ(messages[1].content, "t0");
  EXPECT_EQ(messages[1].role, "user");
  EXPECT_EQ(messages[2].role, "assistant");
  EXPECT_EQ(messages[17].content, "t19");
}

TEST(ChatAgent, HistoryElementsTakenOnlyWhenUsable) {
  // Three of the eleven elements are usable: "keep", the number 5 and the object. Roles are
  // case-sensitive, and the number 0 counts as empty content.
  const Json history = Json::parse(R"([
    {"role": "user", "content": "keep"},
    {"role": "User", "content": "wrong case"},
    {"role": "assistant", "content": ""},
    {"role": "assistant", "content": 0},
    {"role": "assistant", "content": null},
    {"role": "assistant"},
    "not an object",
    ["user", "x"],
    {"content": "no role"},
    {"role": "assistant", "content": 5},
    {"role": "assistant", "content": {"a": 1}}
  ])");
  FakeChat chat;
  ai_chat_agent("k", "b", "m", "q", Json::object(), {}, {}, history, chat.fn());
  // Refers to the recorded call, so it must not be used after the loop below has made further
  // calls.
  const auto& m = chat.last().messages;
  ASSERT_EQ(m.size(), 5u);
  EXPECT_EQ(m[1].content, "keep");
  EXPECT_EQ(m[2].content, "5");
  EXPECT_EQ(m[3].content, R"({"a": 1})");

  // Anything but an array counts as no history, even an object shaped like a single turn; the
  // system and user prompts remain.
  for (const Json& not_array : {Json(), Json::object({{"role", "user"}, {"content", "x"}}), Json("x")}) {
    ai_chat_agent("k", "b", "m", "q", Json::object(), {}, {}, not_array, chat.fn());
    EXPECT_EQ(chat.last().messages.size(), 2u);
  }
}

TEST(ChatAgent, HistoryContentCutTo4000CodePoints) {
  // "é" takes two bytes, so a limit of 4000 bytes would keep only 2000 of them.
  const Json history = Json::array({{{"role", "assistant"}, {"content", repeat("é", 6000)}}});
  FakeChat chat;
  ai_chat_agent("k", "b", "m", "q", Json::object(), {}, {}, history, chat.fn());
  EXPECT_EQ(chat.last().messages[1].content, repeat("é", 4000));
}

TEST(ChatAgent, PassesSettingsAndSplitsTheReply) {
  FakeChat chat;
  // The block has no description and still counts as an action.
  chat.reply = "  已创建。\n\n```action\n{\"action\": \"create\", \"path\": \"n.md\", \"content\": \"hi\"}\n```\n";
  const ParsedReply r =
      ai_chat_agent("sk-1", "http://base", "", "q", Json::object(), {}, {}, Json(), chat.fn()).value();
  EXPECT_EQ(chat.last().api_key, "sk-1");
  EXPECT_EQ(chat.last().base_url, "http://base");
  // An empty model name is handed on as it is; the task puts in no default.
  EXPECT_EQ(chat.last().model_name, "");
  // Exact comparison of doubles works because the same literal is passed along without arithmetic.
  EXPECT_EQ(chat.last().temperature, 0.4);
  EXPECT_EQ(chat.last().messages.front().role, "system");
  EXPECT_EQ(r.clean_text, "已创建。");
  ASSERT_EQ(r.actions.size(), 1u);
  EXPECT_EQ(r.actions[0].path(), "n.md");

  // `reply` still holds a valid action block, but the failure is what the chat function returns.
  // The trailing blank in the detail shows that it is not trimmed.
  chat.failure = ChatFailure{ChatFailureKind::network, 0, "refused "};
  const auto failed = ai_chat_agent("k", "b", "m", "q", Json::object(), {}, {}, Json(), chat.fn());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind, ChatFailureKind::network);
  EXPECT_EQ(failed.error().detail, "refused ");
}

const std::string SUMMARY_SYSTEM =
    "你是一个笔记整理助手。请对用户提供的笔记或文档内容进行智能提炼，并严格以JSON格式返回：\n"
    "1. summary: 核心内容摘要（100-200字）\n"
    "2. tags: 推荐标签列表（3-6个关键词字符串数组）\n"
    "3. category: 推荐归档分类文件夹名\n"
    "4. key_points: 核心要点列表（字符串数组）";

TEST(SummarizeAndTag, PromptsAndCut) {
  FakeChat chat;
  chat.reply = "{}";
  // 3999 + 3 makes 4002 code points, so the cut at 4000 keeps "x" and drops "yz".
  ai_summarize_and_tag("k", "b", "m", "笔记", repeat("文", 3999) + "xyz", chat.fn());
  const auto& call = chat.last();
  EXPECT_EQ(call.temperature, 0.3);
  ASSERT_EQ(call.messages.size(), 2u);
  EXPECT_EQ(call.messages[0].role, "system");
  EXPECT_EQ(call.messages[0].content, SUMMARY_SYSTEM);
  EXPECT_EQ(call.messages[1].role, "user");
  EXPECT_EQ(call.messages[1].content, "标题: 笔记\n正文内容:\n" + repeat("文", 3999) + "x");
}

TEST(SummarizeAndTag, ReadsTheAnswer) {
  // Begins with the comma after the summary value, so a case needs to write out only its summary
  // before it.
  const std::string defaults_tail = R"(, "tags": [], "category": "默认分类", "key_points": []})";
  // Results list the members in a fixed order, even where the answer sends key_points first. When
  // the answer is no JSON object, the summary keeps its fences and outer blanks.
  const struct {
    const char* name;
    std::string answer;
    std::string result;
  } cases[] = {
      {"JsonFence",
       "\n```json\n{\"key_points\": [\"k\"], \"summary\": \"s\", \"tags\": [\"a\"], \"category\": \"c\"}\n```  ",
       R"({"summary": "s", "tags": ["a"], "category": "c", "key_points": ["k"]})"},
      {"PlainFence", "```\n{\"summary\": \"s\"}\n```", R"({"summary": "s")" + defaults_tail},
      {"BareObject", " {\"summary\": \"s\"} ", R"({"summary": "s")" + defaults_tail},
      {"EmptyObject", "{}", R"({"summary": "")" + defaults_tail},
      {"NullAndOddTypesKept", R"({"summary": null, "tags": "x", "extra": 1})",
       R"({"summary": null, "tags": "x", "category": "默认分类", "key_points": []})"},
      {"CapitalJsonFenceNotPeeled", "```JSON\n{\"summary\": \"s\"}\n```",
       R"({"summary": "```JSON\n{\"summary\": \"s\"}\n```")" + defaults_tail},
      {"ArrayIsNoResult", "[1, 2]", R"({"summary": "[1, 2]")" + defaults_tail},
      {"TextAroundFence", "结果：\n```json\n{}\n```", R"({"summary": "结果：\n```json\n{}\n```")" + defaults_tail},
      {"ErrorTextUntrimmed", "AI调用失败 (HTTP 500): x \n",
       R"({"summary": "AI调用失败 (HTTP 500): x \n")" + defaults_tail},
  };
  for (const auto& c : cases) {
    FakeChat chat;
    chat.reply = c.answer;
    EXPECT_EQ(dump_api(ai_summarize_and_tag("k", "b", "m", "t", "c", chat.fn()).value()), c.result) << c.name;
  }
}

TEST(PolishText, InstructionByKind) {
  const std::string polish = "请润色以下文字，使其表达更准确、通顺、结构清晰，保持原意不变：";
  const struct {
    std::string kind;
    std::string instruction;
  } cases[] = {
      {"polish", polish},
      {"expand", "请根据以下笔记要点进行扩写，丰富细节与论述，使其结构完整："},
      {"fix_grammar", "请检查并修正以下文字中的错别字、语病和标点符号问题："},
      {"translate", polish},
      {"", polish},
      {"Expand", polish},
  };
  // 9000 characters exceed the limits of the other tasks, and the action block at the end must go
  // out as ordinary text.
  const std::string text = repeat("长", 9000) + "\n```action\n{}\n```";
  for (const auto& c : cases) {
    FakeChat chat;
    // Blanks and something like an action block surround the result; both must come back, as
    // polishing neither trims nor parses.
    chat.reply = "  润色结果 ```action {\"action\": \"delete\"}``` \n";
    EXPECT_EQ(ai_polish_text("k", "b", "m", text, c.kind, chat.fn()).value(), chat.reply);
    const auto& call = chat.last();
    EXPECT_EQ(call.temperature, 0.5);
    ASSERT_EQ(call.messages.size(), 2u);
    EXPECT_EQ(call.messages[0].content, "你是一位高效专业的文本编辑，请直接返回润色后的内容，不要添加多余客套话。");
    EXPECT_EQ(call.messages[1].content, c.instruction + "\n\n" + text) << c.kind;
  }
  FakeChat chat;
  ai_polish_text("k", "b", "m", "x", "polish", chat.fn());
  EXPECT_EQ(chat.last().messages[1].content, polish + "\n\nx");
}

}  // namespace
}  // namespace nd
