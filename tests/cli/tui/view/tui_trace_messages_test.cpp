// Captured trace values as display lines: the generic outline, the I/O sections and conversations
// with their role colours, content parts and tool calls.
#include "cli/tui/view/trace_messages.hpp"

#include <gtest/gtest.h>

#include "tests/cli/tui/view/styled_lines.hpp"

namespace wexo::tui::view {
namespace tui_trace_messages_test {

using wexo::tui::testing::json_of;
using wexo::tui::testing::shown;
using Lines = std::vector<std::string>;

Lines outline(std::string_view json, std::size_t indent = 0) {
  toolkit::Text lines;
  render_json_value(lines, json_of(json), indent);
  return shown(lines);
}

Lines section(std::string_view title, const std::optional<Json>& value, bool no_color = false) {
  toolkit::Text lines;
  render_io_section(lines, title, value, no_color);
  return shown(lines);
}

Lines section(std::string_view json) { return section("INPUT", json_of(json)); }

Lines message(std::string_view json, bool no_color = false) {
  toolkit::Text lines;
  render_message(lines, json_of(json), no_color);
  return shown(lines);
}

std::string numbers(std::size_t count) {
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) out += (i > 0 ? "," : "") + std::to_string(i % 7) + (i % 2 ? ".5" : "");
  return out + "]";
}

TEST(TuiTraceMessages, OutlineOfJsonValues) {
  const struct {
    std::string json;
    std::size_t indent;
    Lines lines;
  } cases[] = {
      {R"({"max_tokens":256,"stop":["a","b"]})", 0, {"max tokens: 256", "stop:", "  • a", "  • b"}},
      {numbers(1000), 0, {"<1000 numeric values>"}},
      {numbers(3), 4, {"    <3 numeric values>"}},
      {"[]", 0, {"<empty>"}},
      {"{}", 2, {"  <empty>"}},
      {R"({"a":{},"b":[]})", 0, {"a:", "  <empty>", "b:", "  <empty>"}},
      {R"([[1,2],{"top_k":"v"},[]])", 0, {"#1", "  <2 numeric values>", "#2", "  top k: v", "#3", "  <empty>"}},
      {R"([1,"x",null,true,2.0])", 0, {"• 1", "• x", "• null", "• true", "• 2.0"}},
      {R"({"n":2,"f":2.0,"neg":-3,"z":-0})", 0, {"f: 2.0", "n: 2", "neg: -3", "z: -0.0"}},
      {R"({"k":"line\nnext"})", 0, {"k: line¦next"}},
      {R"("plain")", 0, {"plain"}},
      {"[[[1]]]", 0, {"#1", "  #1", "    <1 numeric values>"}},
  };
  for (const auto& c : cases) EXPECT_EQ(outline(c.json, c.indent), c.lines) << c.json;
}

TEST(TuiTraceMessages, SectionsByShape) {
  EXPECT_EQ(section("INPUT", std::nullopt), (Lines{"<bold>INPUT · NOT CAPTURED"}));
  EXPECT_EQ(section("OUTPUT", Json()), (Lines{"<bold>OUTPUT · DATA", "null"}));
  // An empty "messages" is no conversation: "input" and then "data" are tried on the same value.
  EXPECT_EQ(section(R"({"messages":[],"input":"hello"})"), (Lines{"<bold>INPUT · TEXT", "hello"}));
  EXPECT_EQ(section(R"({"messages":[],"data":[{"embedding":[1,2]}]})"),
            (Lines{"<bold>INPUT · EMBEDDINGS", "1 vectors · 2 captured dimensions"}));
  EXPECT_EQ(section(R"({"input":["a","b"],"model":"e"})"), (Lines{"<bold>INPUT · TEXT", "• a", "• b"}));

  const std::string sixteen = numbers(16);
  const std::string eight = numbers(8);
  const auto embeddings = [](const std::string& vector) {
    return R"({"object":"list","data":[{"embedding":)" + vector + R"(},{"embedding":)" + vector + R"(},{"embedding":)" +
           vector + "}]}";
  };
  EXPECT_EQ(section("OUTPUT", json_of(embeddings(sixteen))),
            (Lines{"<bold>OUTPUT · EMBEDDINGS", "3 vectors · 16 captured dimensions (bounded)"}));
  EXPECT_EQ(section("OUTPUT", json_of(embeddings(eight))),
            (Lines{"<bold>OUTPUT · EMBEDDINGS", "3 vectors · 8 captured dimensions"}));
  // "data" whose first element holds no embedding array is plain data.
  EXPECT_EQ(section(R"({"data":[{"embedding":"x"}]})"),
            (Lines{"<bold>INPUT · DATA", "data:", "  #1", "    embedding: x"}));
}

TEST(TuiTraceMessages, ChatRequestWithModelAndRoleColours) {
  EXPECT_EQ(
      section(R"({"model":"m1","messages":[{"role":"developer","content":"rules"},{"role":"user","content":"hi"},
                      {"role":"assistant","content":"yo"},{"role":"tool","content":"42"},{"role":"critic","content":"meh"},
                      {"content":"who"}]})"),
      (Lines{"<bold>INPUT · CHAT", "MODEL  m1", "<magenta+bold>DEVELOPER", "<magenta>  rules", "", "<cyan+bold>USER",
             "<cyan>  hi", "", "<green+bold>ASSISTANT", "<green>  yo", "", "<yellow+bold>TOOL", "<yellow>  42", "",
             "<white+bold>CRITIC", "<white>  meh", "", "<white+bold>MESSAGE", "<white>  who"}));
  // Without colours the headers stay bold.
  EXPECT_EQ(section("INPUT", json_of(R"({"messages":[{"role":"user","content":"hi"}]})"), true),
            (Lines{"<bold>INPUT · CHAT", "<bold>USER", "  hi"}));
}

TEST(TuiTraceMessages, SystemPromptBlock) {
  // A system message among the messages: no separate block, its own header is SYSTEM in magenta.
  EXPECT_EQ(
      section(R"({"system":"top","messages":[{"role":"System","content":"sys"},{"role":"user","content":"hi"}]})"),
      (Lines{"<bold>INPUT · CHAT", "<magenta+bold>SYSTEM", "<magenta>  sys", "", "<cyan+bold>USER", "<cyan>  hi"}));
  // Without one: the SYSTEM block, an empty line, then the first message.
  EXPECT_EQ(section(R"({"system":"top\nrules","messages":[{"role":"user","content":"hi"}]})"),
            (Lines{"<bold>INPUT · CHAT", "<magenta+bold>SYSTEM", "<magenta>  top", "<magenta>  rules", "",
                   "<cyan+bold>USER", "<cyan>  hi"}));
}

TEST(TuiTraceMessages, ConversationsFoundInResponsesAndItems) {
  // A choice without "message" is skipped.
  EXPECT_EQ(section("OUTPUT", json_of(R"({"choices":[{"index":0},{"message":{"role":"assistant","content":"ok"}}]})")),
            (Lines{"<bold>OUTPUT · CHAT", "<green+bold>ASSISTANT", "<green>  ok"}));
  // Response-style items: only conversation items count; no conversation item at all is plain data.
  EXPECT_EQ(section("OUTPUT", json_of(R"({"output":[{"type":"reasoning"},{"type":"message","role":"assistant",
                                          "content":[{"type":"output_text","text":"done"}]}]})")),
            (Lines{"<bold>OUTPUT · CHAT", "<green+bold>ASSISTANT", "<green>  done"}));
  EXPECT_EQ(section(R"({"message":{"role":"user","content":"one"}})"),
            (Lines{"<bold>INPUT · CHAT", "<cyan+bold>USER", "<cyan>  one"}));
  EXPECT_EQ(section(R"([{"role":"user","content":"a"},7])"),
            (Lines{"<bold>INPUT · CHAT", "<cyan+bold>USER", "<cyan>  a"}));
  EXPECT_TRUE(find_chat_messages(json_of(R"({"messages":[],"input":[{"role":"user"}]})")).empty());
  EXPECT_EQ(find_chat_messages(json_of(R"({"choices":[{}],"input":[{"role":"user"}]})")).size(), 1u);
}

TEST(TuiTraceMessages, MessageContent) {
  // A null content shows the refusal.
  EXPECT_EQ(message(R"({"role":"assistant","content":null,"refusal":"I can't"})"),
            (Lines{"<green+bold>ASSISTANT", "<green>  I can't"}));
  // Content parts: texts, an image, a numeric "text" that does not fall back to "input_text".
  EXPECT_EQ(message(R"({"role":"user","content":["raw",{"type":"input_text","text":"look"},
                      {"type":"input_image","image_url":"data:..."},{"type":"input_text","text":5,"input_text":"no"},
                      {"type":"media_part","text":5},{"input_text":"alt"},{"type":"other"},3]})"),
            (Lines{"<cyan+bold>USER", "<cyan>  raw", "<cyan>  look", "<cyan>  [image/media omitted]",
                   "<cyan>  [image/media omitted]", "<cyan>  alt"}));
  // Windows line endings leave no carriage return; a final line feed adds no line.
  EXPECT_EQ(message("{\"role\":\"user\",\"content\":\"one\\r\\ntwo\\r\\n\"}"),
            (Lines{"<cyan+bold>USER", "<cyan>  one", "<cyan>  two"}));
  // Other content values show as one scalar text.
  EXPECT_EQ(message(R"({"role":"user","content":{"a":1,"b":2}})"), (Lines{"<cyan+bold>USER", "<cyan>  2 fields"}));
  EXPECT_EQ(content_items(nullptr), std::vector<std::string>{});
}

TEST(TuiTraceMessages, ToolCalls) {
  // Arguments given as JSON text are read with their number kinds; invalid JSON is one line.
  EXPECT_EQ(message(R"({"role":"assistant","content":null,"tool_calls":[
                      {"type":"function","function":{"name":"weather","arguments":"{\"city\":\"Paris\",\"days\":2.0,\"n\":2}"}},
                      {"function":{"name":"broken","arguments":"{not json\nat all"}},
                      {"function":{"arguments":"[1,2]"}}]})"),
            (Lines{"<green+bold>ASSISTANT", "<yellow+bold>TOOL  weather", "  city: Paris", "  days: 2.0", "  n: 2",
                   "<yellow+bold>TOOL  broken", "  arguments: {not json¦at all", "<yellow+bold>TOOL  unnamed tool",
                   "  <2 numeric values>"}));
  // "toolCalls", "functionCall" and tool parts of the content, in this order; "toolName" and "input".
  EXPECT_EQ(message(R"({"role":"assistant","toolCalls":[{"name":"a","args":{"q":"x"}}],"functionCall":{"name":7},
                      "content":[{"type":"text","text":"hm"},{"type":"tool_use","toolName":"b","input":{}}]})"),
            (Lines{"<green+bold>ASSISTANT", "<green>  hm", "<yellow+bold>TOOL  a", "  q: x",
                   "<yellow+bold>TOOL  unnamed tool", "<yellow+bold>TOOL  b", "  <empty>"}));
  // A call item without a role and without a name.
  EXPECT_EQ(section(R"({"input":[{"type":"function_call","arguments":"{\"x\":1}"}]})"),
            (Lines{"<bold>INPUT · CHAT", "<yellow+bold>TOOL  unnamed tool", "  x: 1"}));
  // A text that is JSON too deeply nested for the reader is shown as text.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  toolkit::Text lines;
  render_tool_call(lines, Json{{"name", "d"}, {"arguments", deep}}, true);
  EXPECT_EQ(shown(lines), (Lines{"<bold>TOOL  d", "  arguments: " + deep}));
}

}  // namespace tui_trace_messages_test
}  // namespace wexo::tui::view
