// Decoding the OpenClaw agent list and agent file results.

#include <gtest/gtest.h>

#include "common/json/reader.hpp"
#include "server/api/models/openclaw_results.hpp"

namespace wexo::server::api {
namespace openclaw_results_test {

// Runs JSON literals through the agent list and agent file decoders and checks the decoded fields
// as well as the wording of refusals. A literal first becomes a Json value, and malformed text
// records a failure and yields a default Json so the test can carry on. Refusals are matched by a
// fragment found anywhere in the error text. Records are accepted as objects with keys or as
// arrays holding the fields in order.
Json parse(std::string_view text) {
  auto value = json::read_json(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : Json();
}

// ASSERT_FALSE returns from this helper alone, so error() is not read on a success, while the
// calling test goes on to its next check.
void expect_error(const auto& result, std::string_view error) {
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().text().find(error), std::string::npos) << result.error().text();
}

TEST(OpenClawAgents, ObjectAndArrayForms) {
  auto list = agent_list_result_from_value(parse(R"({"agents":[
      {"id":"a","model":{"primary":"x"}},
      {"id":"b","name":null,"workspace":"/w","model":null},
      ["c",null,null],
      ["d","D","/w","gpt"]],"defaultId":"a"})"));
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list->agents.size(), 4u);
  // The model is kept as raw JSON: an object for the first agent and the string gpt for the last.
  EXPECT_TRUE(list->agents[0].model && list->agents[0].model->is_object());
  EXPECT_FALSE(list->agents[1].name);
  EXPECT_FALSE(list->agents[1].model);
  EXPECT_EQ(list->agents[1].workspace, "/w");
  EXPECT_EQ(list->agents[2].id, "c");
  // This agent came from three elements, so the trailing model may be left off. The two elements
  // tried below are too few.
  EXPECT_FALSE(list->agents[2].name || list->agents[2].workspace || list->agents[2].model);
  EXPECT_EQ(list->agents[3].model, Json("gpt"));

  expect_error(openclaw_agent_from_value(parse(R"(["c",null])")),
               "invalid length 2, expected struct OpenClawAgent with 4 elements");
  expect_error(openclaw_agent_from_value(parse(R"({"id":"a","name":5})")), "invalid type: integer `5`");
  expect_error(agent_list_result_from_value(parse(R"({"agents":{}})")), "invalid type: map");
  expect_error(agent_list_result_from_value(parse(R"(7)")), "expected struct AgentListResult");
}

TEST(OpenClawAgentFiles, SizesAndRequiredKeys) {
  auto files = agent_files_result_from_value(parse(R"({"agentId":"a","files":[
      {"name":"SOUL.md","missing":false,"size":12,"updatedAtMs":null},
      ["AGENTS.md",true,null,null,null]]})"));
  ASSERT_TRUE(files) << files.error().text();
  ASSERT_EQ(files->files.size(), 2u);
  EXPECT_EQ(files->files[0].size, 12u);
  EXPECT_FALSE(files->files[0].updatedAtMs);
  EXPECT_FALSE(files->files[0].content);
  EXPECT_TRUE(files->files[1].missing);

  // A negative integer is the right type with a bad value, while 1.5 is the wrong type.
  expect_error(openclaw_agent_file_from_value(parse(R"({"name":"f","missing":false,"size":-1})")),
               "invalid value: integer `-1`, expected u64");
  expect_error(openclaw_agent_file_from_value(parse(R"({"name":"f","missing":false,"size":1.5})")),
               "invalid type: floating point `1.5`, expected u64");
  expect_error(openclaw_agent_file_from_value(parse(R"({"name":"f"})")), "missing field `missing`");
  // A null is not read as false, and it gives a different error from leaving the key out.
  expect_error(openclaw_agent_file_from_value(parse(R"({"name":"f","missing":null})")), "invalid type: null");
  expect_error(agent_file_result_from_value(parse(R"({"agentId":"a"})")), "missing field `file`");
  auto file =
      agent_file_result_from_value(parse(R"({"agentId":"a","file":{"name":"f","missing":false,"content":"x"}})"));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->file.content, "x");
}

}  // namespace openclaw_results_test
}  // namespace wexo::server::api
