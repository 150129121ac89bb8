// chat_request_from_input and dialogue_output: capability input to chat request, chat output to
// dialogue.
#include "server/api/invocation/capability_chat_io.hpp"

#include <gtest/gtest.h>

#include "common/json/writer.hpp"
#include "tests/support/json_text.hpp"

namespace wexo::server::api {
namespace capability_chat_io_test {

using wexo::testing::json_text;

// Both tests are tables of JSON text, parsed, run through one converter and compared as written
// text, where object members stand in alphabetical order whatever their order in the input. An
// input object whose messages member is an array stays a chat request, with its model and stream
// replaced; any other input becomes the text of one user message, so 42 turns into "42". In the
// other direction, the first choice's content becomes the dialogue.
TEST(ChatRequestFromInput, BuildsAChatRequestFromAnyInput) {
  struct Case {
    std::string input;
    std::string request;
  };
  const std::vector<Case> cases = {
      {R"("Hello there")", R"({"messages":[{"content":"Hello there","role":"user"}],"model":"helper","stream":false})"},
      {R"({"messages":"not a list","x":1})",
       R"({"messages":[{"content":"{\"messages\":\"not a list\",\"x\":1}","role":"user"}],"model":"helper","stream":false})"},
      {R"({"messages":[{"role":"user","content":"hi"}],"model":"other","stream":true,"temperature":0.5})",
       R"({"messages":[{"content":"hi","role":"user"}],"model":"helper","stream":false,"temperature":0.5})"},
      {R"(42)", R"({"messages":[{"content":"42","role":"user"}],"model":"helper","stream":false})"},
      {R"([1, {"a": 2}])",
       R"({"messages":[{"content":"[1,{\"a\":2}]","role":"user"}],"model":"helper","stream":false})"},
      {R"(null)", R"({"messages":[{"content":"null","role":"user"}],"model":"helper","stream":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(json::write_json(chat_request_from_input("helper", json_text(c.input))), c.request);
  }
}

// content_json is pasted in as raw JSON, so text must bring its own quotes and escapes, while 5
// makes a number. The second choice shows up in a result if anything but the first is read.
std::string completion_saying(std::string_view content_json) {
  return R"({"choices":[{"message":{"role":"assistant","content":)" + std::string(content_json) +
         R"(}},{"message":{"role":"assistant","content":"second"}}]})";
}

// Content that parses to an object becomes the result itself. Content that parses to anything else
// is wrapped as the original text, not rewritten: "12.50" keeps its zero and "[1, 2]" its space.
TEST(DialogueOutput, TakesTheFirstChoicesObjectOrWrapsItsText) {
  struct Case {
    std::string name;
    std::string output;
    std::string result;
  };
  // The content "x" would be wrapped as a dialogue if stateChanges were absent; even an empty
  // array there keeps the output as it is.
  const std::string unchanged_state = R"({"choices":[{"message":{"content":"x"}}],"stateChanges":[]})";
  const std::vector<Case> cases = {
      {"JSON object content", completion_saying(R"("{\"dialogue\":\"Hi\",\"stateChanges\":{\"mood\":\"glad\"}}")"),
       R"({"dialogue":"Hi","stateChanges":{"mood":"glad"}})"},
      {"plain text", completion_saying(R"("Just text")"), R"({"dialogue":"Just text"})"},
      {"JSON number text", completion_saying(R"("12.50")"), R"({"dialogue":"12.50"})"},
      {"JSON array text", completion_saying(R"("[1, 2]")"), R"({"dialogue":"[1, 2]"})"},
      {"JSON string text", completion_saying(R"("\"quoted\"")"), R"({"dialogue":"\"quoted\""})"},
      {"state changes already", unchanged_state, unchanged_state},
      {"dialogue already", R"({"choices":[],"dialogue":"kept"})", R"({"choices":[],"dialogue":"kept"})"},
      {"no choices", R"({"text":"no choices"})", R"({"text":"no choices"})"},
      {"empty choices", R"({"choices":[]})", R"({"choices":[]})"},
      {"content not a string", completion_saying("5"), json::write_json(json_text(completion_saying("5")))},
      {"not an object", R"("bare")", R"("bare")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json::write_json(dialogue_output(json_text(c.output))), c.result);
  }
  EXPECT_EQ(json::write_json(dialogue_object("x")), R"({"dialogue":"x"})");
}

}  // namespace capability_chat_io_test
}  // namespace wexo::server::api
