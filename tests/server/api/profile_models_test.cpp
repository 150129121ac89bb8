// Request records of the profile routes and the profile views.
#include <gtest/gtest.h>

#include <chrono>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "server/api/models/profile_models.hpp"
#include "server/api/models/profile_views.hpp"

namespace wexo::server::api {
namespace profile_models_test {

// Decodes the bodies of the profile routes from text and writes profile rows out as JSON views.
// Refusals are reduced to their detail text, which carries the path of the offending key, and
// compared by fragment. View tests compare the whole written text, so key order and nulls are part
// of what they fix. The version view is also written in two pieces, head then tail, and the joined
// text must equal that of the ordinary view.
template <typename T>
std::string rejection(std::string_view body) {
  // An accepted body gives an empty string, which contains none of the expected fragments, so the
  // case still fails.
  auto decoded = json::decode_record<T>(body);
  return decoded ? std::string() : decoded.error().detail();
}

TEST(ProfileModels, CreateProfileDefaultsTheVersionContentAndSkipsUnknownKeys) {
  // Unknown keys are skipped whatever their value, here a nested array. A null project id is the
  // same as none.
  auto decoded = json::decode_record<CreateProfile>(R"({"name":"A","projectId":null,"extra":[1,{"x":2}]})");
  ASSERT_TRUE(decoded.has_value()) << decoded.error().detail();
  EXPECT_EQ(decoded->name, "A");
  EXPECT_FALSE(decoded->project_id);
  EXPECT_EQ(json::write_json(decoded->persona), "{}");
  EXPECT_EQ(json::write_json(decoded->source), "{}");
  EXPECT_TRUE(decoded->capabilities.empty());
  EXPECT_FALSE(decoded->change_summary);
  // Leaving the persona out gives an empty object, but an explicit null is kept as null and does
  // not take the default.
  auto null_persona = json::decode_record<CreateProfile>(R"({"name":"A","persona":null})");
  ASSERT_TRUE(null_persona.has_value());
  EXPECT_TRUE(null_persona->persona.is_null());
}

TEST(ProfileModels, RejectionsCarryThePathOfTheOffendingKey) {
  struct Case {
    std::string_view name;
    // Computed while the table is built, because the rows decode different record types and a loop
    // could not pick the type at run time.
    std::string rejection;
    std::string_view contains;
  };
  // Unknown keys are skipped for CreateProfile but refused for CreateProfileVersion. The large
  // weight is 2^31, one more than a signed 32-bit integer holds, so its value is at fault, while
  // 2500.5 fails by type. For a missing key the path ends at the record that lacks it, as in
  // capabilities[0].
  const Case cases[] = {
      {"name twice", rejection<CreateProfile>(R"({"name":"a","name":"b"})"), "duplicate field `name`"},
      {"name missing", rejection<CreateProfile>(R"({})"), "missing field `name`"},
      {"null capabilities", rejection<CreateProfile>(R"({"name":"a","capabilities":null})"), "invalid type: null"},
      {"unknown version key", rejection<CreateProfileVersion>(R"({"persona":{},"extra":1})"), "unknown field `extra`"},
      {"weight too large",
       rejection<SetProfileRollout>(
           R"({"allocations":[{"versionId":"6a2f41a3-c54c-fce8-32d2-0324e1c32e22","weightBps":2147483648}]})"),
       "allocations[0].weightBps: invalid value"},
      {"fractional weight",
       rejection<SetProfileRollout>(
           R"({"allocations":[{"versionId":"6a2f41a3-c54c-fce8-32d2-0324e1c32e22","weightBps":2500.5}]})"),
       "allocations[0].weightBps: invalid type"},
      {"capability kind missing", rejection<CreateProfileVersion>(R"({"capabilities":[{"providerType":"x"}]})"),
       "capabilities[0]: missing field `kind`"},
      {"test without input", rejection<TestProfile>(R"({})"), "missing field `input`"},
      {"null capability", rejection<TestProfile>(R"({"input":1,"capability":null})"), "invalid type: null"},
      {"short update array", rejection<UpdateProfile>(R"(["a"])"), "expected struct UpdateProfile with 3 elements"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(c.rejection.find(c.contains), std::string::npos) << c.rejection;
  }
}

TEST(ProfileModels, CapabilityArrayFormMayLeaveOffTheDocuments) {
  // The four elements end with a null after the provider key, and the documents beyond them take
  // their defaults, such as an empty output schema.
  auto decoded = json::decode_record<CreateProfileVersion>(
      R"({"capabilities":[["chat","openai","main",null]],"changeSummary":"first"})");
  ASSERT_TRUE(decoded.has_value()) << decoded.error().detail();
  ASSERT_EQ(decoded->capabilities.size(), 1u);
  EXPECT_EQ(decoded->capabilities[0].provider_key, "main");
  EXPECT_EQ(json::write_json(decoded->capabilities[0].output_schema), "{}");
  EXPECT_EQ(decoded->change_summary, "first");
  auto test = json::decode_record<TestProfile>(R"({"input":"hello"})");
  ASSERT_TRUE(test.has_value());
  // Chat is the default when the capability is left out; a null capability is refused in the table
  // above.
  EXPECT_EQ(test->capability, "chat");
}

TEST(ProfileViews, VersionViewIsWrittenInSortedKeyOrderWithNulls) {
  db::ProfileVersionRow row;
  row.id = *Uuid::parse("00000000-0000-0000-0000-000000000001");
  row.profile_id = *Uuid::parse("00000000-0000-0000-0000-000000000002");
  row.version_number = 3;
  // Keys are given out of order at both levels, to show that sorting reaches into the persona.
  row.persona = *json::read_json(R"({"z":{"b":1,"a":2},"a":1})");
  row.runtime = Json::object();
  row.presentation = Json::object();
  row.source = Json::object();
  row.content_hash = "ab";
  // The last 120 milliseconds are written as .120, with the trailing zero kept.
  row.created_at = from_unix_ms(1715000000120);
  EXPECT_EQ(json::write_json(profile_version_json(row)),
            R"({"archivedAt":null,"changeSummary":null,"contentHash":"ab","createdAt":"2024-05-06T12:53:20.120Z",)"
            R"("id":"00000000-0000-0000-0000-000000000001","persona":{"a":1,"z":{"a":2,"b":1}},"presentation":{},)"
            R"("profileId":"00000000-0000-0000-0000-000000000002","runtime":{},"source":{},"versionNumber":3})");
}

TEST(ProfileViews, VersionHeadThenTailIsTheWrittenVersionView) {
  // Leaves the documents, hash and optional fields at their defaults, so the two writers must also
  // agree on those.
  db::ProfileVersionRow plain;
  plain.id = *Uuid::parse("00000000-0000-0000-0000-0000000000a1");
  plain.profile_id = *Uuid::parse("00000000-0000-0000-0000-0000000000b2");
  plain.version_number = 1;
  plain.created_at = from_unix_ms(1715000000000);
  db::ProfileVersionRow full = plain;
  // The largest signed 32-bit value, and so the longest positive version number.
  full.version_number = 2147483647;
  // Mixes quotes, a newline, a non-ASCII letter, a control character and a slash with several
  // forms of number, where a separate writer could easily escape or format differently.
  full.persona = *json::read_json(R"({"files":{"SOUL.md":"Be \"kind\"\n\u00e9\u0001/"},"n":[1.5,-2,1e21,null,true]})");
  full.runtime = *json::read_json(R"({"generation":{"maxTokens":512,"temperature":0.3}})");
  full.presentation = *json::read_json(R"({"tags":["a","b"],"title":"T"})");
  full.source = *json::read_json(R"({"type":"manual"})");
  full.content_hash = "sha256:00ff";
  full.change_summary = "line\ttab \"quoted\" \u00fc";
  // Adds 456 microseconds to 123 milliseconds, so the time has a fraction finer than a
  // millisecond.
  full.archived_at = from_unix_ms(1715000000123) + std::chrono::microseconds(456);
  db::ProfileVersionRow negative = plain;
  negative.version_number = -7;
  // An empty summary is still a value and must not be written as if it were absent.
  negative.change_summary = "";
  negative.persona = Json::array();
  for (const db::ProfileVersionRow* row : {&plain, &full, &negative}) {
    // Both calls append to the same text, so the head must come first. Nothing is added between
    // them, which means the two pieces must supply their own separators and braces.
    std::string text;
    append_profile_version_head(text, *row);
    append_profile_version_tail(text, *row);
    EXPECT_EQ(text, json::write_json(profile_version_json(*row)));
  }
}

TEST(ProfileViews, ProfileAndSummaryViewsWriteEveryKey) {
  db::AgentProfileRow profile;
  profile.id = *Uuid::parse("00000000-0000-0000-0000-000000000001");
  profile.slug = "support";
  profile.name = "Support";
  profile.created_at = from_unix_ms(1715000000000);
  profile.updated_at = from_unix_ms(1715000000000);
  // The optional fields were not set, and their keys are still written, with null as the value.
  EXPECT_EQ(json::write_json(agent_profile_json(profile)),
            R"({"activeVersionId":null,"archivedAt":null,"createdAt":"2024-05-06T12:53:20Z","description":null,)"
            R"("id":"00000000-0000-0000-0000-000000000001","name":"Support","projectId":null,"slug":"support",)"
            R"("updatedAt":"2024-05-06T12:53:20Z"})");
  // Filled by position, so reordering the fields of the struct would change what this row means.
  // The last two values are the presentation and an empty list of capabilities.
  db::ActiveProfileSummary summary{profile.id, "support", "Support", "Helps", 2, Json::object(), {}};
  EXPECT_EQ(json::write_json(agent_profile_summary_json(summary)),
            R"({"capabilities":[],"description":"Helps","id":"00000000-0000-0000-0000-000000000001",)"
            R"("name":"Support","presentation":{},"slug":"support","version":2})");
  db::ProfileRolloutRow rollout{profile.id, profile.id, 7000, profile.created_at, profile.updated_at};
  EXPECT_EQ(json::write_json(profile_rollout_json(rollout)),
            R"({"createdAt":"2024-05-06T12:53:20Z","profileId":"00000000-0000-0000-0000-000000000001",)"
            R"("profileVersionId":"00000000-0000-0000-0000-000000000001","updatedAt":"2024-05-06T12:53:20Z",)"
            R"("weightBps":7000})");
}

}  // namespace profile_models_test
}  // namespace wexo::server::api
