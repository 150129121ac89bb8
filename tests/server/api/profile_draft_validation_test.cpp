// The shared check of profile version drafts and of runtime.generation.
#include <gtest/gtest.h>

#include "common/json/reader.hpp"
#include "server/api/profiles/profile_draft_validation.hpp"

namespace wexo::server::api {
namespace profile_draft_validation_test {

// Checks the validator for profile version drafts by comparing the exact message of the first rule
// a draft breaks, with an empty string standing for a pass. Small builders make valid pieces, and
// each case spoils one of them. Several drafts break two rules at once, which fixes the order of
// the checks: documents, then the number of capabilities, then persona files. The generation rules
// are run both through a whole draft and by a direct call, and both must give the same message.
Json parse(std::string_view text) {
  auto value = json::read_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : Json();
}

// Gives a draft that passes for a supported kind. Cases change a single field of it, so the
// refusal can be traced to that field.
db::ProfileCapabilityDraft capability(std::string kind) {
  db::ProfileCapabilityDraft draft;
  draft.kind = std::move(kind);
  draft.provider_type = "openai";
  draft.provider_key = "main";
  return draft;
}

// The message of the refusal, or "" when the draft passes.
std::string check(const Json& persona, const Json& runtime = Json::object(),
                  const std::vector<db::ProfileCapabilityDraft>& capabilities = {},
                  const Json& presentation = Json::object(), const Json& source = Json::object()) {
  // The validator takes the capabilities last, while this helper takes them third so that most
  // cases can leave off the final documents.
  auto checked = validate_profile_version_draft(persona, runtime, presentation, source, capabilities);
  if (checked) return "";
  EXPECT_EQ(checked.error().kind(), ApiError::Kind::Invalid);
  return checked.error().display();
}

// A persona {"a":"x..."} whose compact text is exactly `bytes` long.
Json persona_of_size(std::size_t bytes) {
  Json persona = Json::object();
  // The text {"a":""} takes 8 bytes, so a size of 524288 needs 524280 letters. The size must be at
  // least 8, because the unsigned subtraction would wrap below that.
  persona["a"] = std::string(bytes - 8, 'x');
  return persona;
}

TEST(ProfileDraftValidation, PersonaSizeLimitIsInclusive) {
  EXPECT_EQ(check(persona_of_size(524288)), "");
  EXPECT_EQ(check(persona_of_size(524289)), "persona is too large");
}

TEST(ProfileDraftValidation, DocumentsMustBeObjectsInOrder) {
  EXPECT_EQ(check(Json::object()), "");
  EXPECT_EQ(check(Json(nullptr)), "persona must be an object");
  // Both persona and runtime are wrong here, and persona must be the one reported.
  EXPECT_EQ(check(Json::array(), Json(nullptr)), "persona must be an object");
  EXPECT_EQ(check(Json::object(), Json("x")), "runtime must be an object");
  EXPECT_EQ(check(Json::object(), Json::object(), {}, Json::array()), "presentation must be an object");
  EXPECT_EQ(check(Json::object(), Json::object(), {}, Json::object(), Json(1)), "source must be an object");
}

TEST(ProfileDraftValidation, CapabilityRulesInOrder) {
  // Blanks alone do not count as a resource id, although the field is set.
  auto blank_resource = capability("tool");
  blank_resource.resource_id = "  ";
  auto short_type = capability("chat");
  short_type.provider_type = "ab";
  auto spaced_type = capability("chat");
  spaced_type.provider_type = "open ai";
  auto padded_type = capability("chat");
  // Outer blanks are trimmed before the characters are checked, so this passes while the inner
  // space above is refused.
  padded_type.provider_type = "  openai  ";
  auto null_config = capability("chat");
  null_config.config = nullptr;
  auto long_resource = capability("chat");
  long_resource.resource_id = std::string(513, 'r');
  struct Case {
    std::string_view name;
    std::vector<db::ProfileCapabilityDraft> capabilities;
    std::string_view message;
  };
  // Kinds are matched by exact case. The sixty-five drafts are also duplicates of one another, yet
  // the count is reported, so it is checked first. The six supported kinds share one provider type
  // and key, which shows that duplicates are judged by kind alone.
  const Case cases[] = {
      {"capital kind", {capability("Chat")}, "unsupported profile capability Chat"},
      {"unknown kind", {capability("vision")}, "unsupported profile capability vision"},
      {"duplicate kind", {capability("chat"), capability("chat")}, "profile capability chat is duplicated"},
      {"blank resource id", {blank_resource}, "invalid resource id"},
      {"long resource id", {long_resource}, "invalid resource id"},
      {"short provider type", {short_type}, "invalid provider type length"},
      {"inner space", {spaced_type}, "invalid provider type characters"},
      {"padded provider type", {padded_type}, ""},
      {"null config", {null_config}, "capability config must be an object"},
      {"sixty-five", std::vector<db::ProfileCapabilityDraft>(65, capability("chat")),
       "a profile version supports at most 64 capabilities"},
      {"every kind",
       {capability("chat"), capability("tool"), capability("speech"), capability("realtime"), capability("embedding"),
        capability("transcription")},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check(Json::object(), Json::object(), c.capabilities), c.message);
  }
}

TEST(ProfileDraftValidation, PersonaFilesAreCheckedAfterTheCapabilityCount) {
  struct Case {
    std::string_view persona;
    std::string_view message;
  };
  // In the case with two bad files, b comes first in the text but a is reported, because the files
  // are visited in key order. An empty text is valid content, while an empty file name is not.
  const Case cases[] = {
      {R"({"files":null})", "persona files must be an object"},
      {R"({"files":[]})", "persona files must be an object"},
      {R"({"files":{"":"x"}})", "persona file name is invalid"},
      {R"({"files":{"b":1,"a":2}})", "persona file a must contain text"},
      {R"({"files":{"a.md":""}})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.persona);
    EXPECT_EQ(check(parse(c.persona)), c.message);
  }
  Json many = Json::object();
  // Indexing the missing files key creates it as an object on the first pass. The 65 files are
  // valid in themselves, so just their number is refused.
  for (int i = 0; i < 65; ++i) many["files"]["f" + std::to_string(i)] = "";
  EXPECT_EQ(check(many), "a profile version supports at most 64 persona files");
  // The files are null as well, but the capability count is reported first.
  EXPECT_EQ(check(parse(R"({"files":null})"), Json::object(),
                  std::vector<db::ProfileCapabilityDraft>(65, capability("chat"))),
            "a profile version supports at most 64 capabilities");
}

TEST(RuntimeGeneration, ChecksKeysBeforeValues) {
  struct Case {
    std::string_view generation;
    std::string_view message;
  };
  // The limits 32768, 2 and 1 are themselves accepted. A temperature of 0 passes while a topP of 0
  // does not. A maxTokens of 0 is out of range, but -1 is reported as not an integer. With both a
  // bad maxTokens and an extra key, the key is reported.
  const Case cases[] = {
      {R"({})", ""},
      {R"({"maxTokens":32768,"temperature":2,"topP":1})", ""},
      {R"({"temperature":0,"topP":0.5})", ""},
      {R"({"maxTokens":32769})", "runtime.generation.maxTokens must be between 1 and 32768"},
      {R"({"maxTokens":0})", "runtime.generation.maxTokens must be between 1 and 32768"},
      {R"({"maxTokens":-1})", "runtime.generation.maxTokens must be an integer"},
      {R"({"maxTokens":1.0})", "runtime.generation.maxTokens must be an integer"},
      {R"({"maxTokens":"5"})", "runtime.generation.maxTokens must be an integer"},
      {R"({"topP":0})", "runtime.generation.topP is out of range"},
      {R"({"temperature":2.5})", "runtime.generation.temperature is out of range"},
      {R"({"temperature":"hot"})", "runtime.generation.temperature must be a number"},
      {R"({"maxTokens":0,"extra":1})", "runtime.generation supports maxTokens, temperature, and topP"},
      {R"({"max_tokens":5})", "runtime.generation supports maxTokens, temperature, and topP"},
      {R"([])", "runtime.generation must be an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.generation);
    Json runtime = Json::object();
    runtime["generation"] = parse(c.generation);
    EXPECT_EQ(check(Json::object(), runtime), c.message);
    // The direct call gets the generation value alone, not wrapped in a runtime object.
    auto direct = validate_runtime_generation(parse(c.generation));
    EXPECT_EQ(direct ? std::string() : direct.error().display(), c.message);
  }
}

}  // namespace profile_draft_validation_test
}  // namespace wexo::server::api
