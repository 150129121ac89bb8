// API key models: the permission set (stored text and request form), the agent scope, the create and
// update records, profile id normalisation and the key views.

#include "server/api/models/api_key_models.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json/writer.hpp"

namespace wexo::server::api {
namespace api_key_models_test {

using auth::ApiKeyAgentScope;
using auth::ApiKeyPermissions;
using auth::ApiKeyScopeAll;
using auth::ApiKeyScopeSelected;
using auth::EndpointPermission;
using auth::ResourcePermission;

// Dereferencing the result of `parse` without a check relies on these literals being valid.
// `kProject` has to match the text in `create_body`, and the other three ascend, `kA` before `kB`
// before `kC`, which the sorting tests use.
const Uuid kProject = *Uuid::parse("11111111-1111-4111-8111-111111111111");
const Uuid kA = *Uuid::parse("00000000-0000-4000-8000-00000000000a");
const Uuid kB = *Uuid::parse("00000000-0000-4000-8000-00000000000b");
const Uuid kC = *Uuid::parse("00000000-0000-4000-8000-00000000000c");

// The stored text keeps the permissions in a fixed order beginning with chatCompletions. The key
// view further down writes the same set with sorted keys, so the two texts are not
// interchangeable.
constexpr std::string_view kDefaultStoredText =
    R"({"chatCompletions":"access","embeddings":"access","speech":"none","transcriptions":"none",)"
    R"("realtime":"none","runtime":"none","agents":"none","project":"none"})";

// The members are appended as raw text after the project id, so a non-empty argument has to begin
// with a comma.
std::string create_body(std::string_view members) {
  return R"({"projectId":"11111111-1111-4111-8111-111111111111")" + std::string(members) + "}";
}

TEST(ApiKeyPermissions, DefaultSetHasItsExactStoredText) {
  // Writing and reading are checked separately against the literal. A round trip alone would still
  // pass if both sides changed in the same way.
  EXPECT_EQ(auth::permissions_stored_text(auth::kDefaultApiKeyPermissions), kDefaultStoredText);
  auto read = auth::parse_permissions_text(kDefaultStoredText);
  ASSERT_TRUE(read) << read.error().detail();
  EXPECT_EQ(*read, auth::kDefaultApiKeyPermissions);

  // The levels alternate, so a mix-up of two neighbouring permissions changes the result. The
  // default set would not show one between speech and transcriptions, as both are "none" there.
  ApiKeyPermissions all{EndpointPermission::access, EndpointPermission::none,   EndpointPermission::access,
                        EndpointPermission::none,   EndpointPermission::access, EndpointPermission::none,
                        ResourcePermission::read,   ResourcePermission::write};
  auto round_trip = auth::parse_permissions_text(auth::permissions_stored_text(all));
  ASSERT_TRUE(round_trip);
  EXPECT_EQ(*round_trip, all);
}

TEST(ApiKeyPermissions, ReadingRules) {
  const std::string without_embeddings =
      R"({"chatCompletions":"access","speech":"none","transcriptions":"none","realtime":"none",)"
      R"("runtime":"none","agents":"read","project":"write"})";
  auto read = auth::parse_permissions_text(without_embeddings);
  ASSERT_TRUE(read) << read.error().detail();
  // A text without embeddings is accepted and gives "none", not the "access" of the default set.
  // Stored text that lacks the key therefore does not gain a right by being read.
  EXPECT_EQ(read->embeddings, EndpointPermission::none);
  EXPECT_EQ(read->chatCompletions, EndpointPermission::access);
  EXPECT_EQ(read->project, ResourcePermission::write);

  struct Case {
    std::string name;
    std::string text;
    std::string message;
    std::string path;
  };
  // A missing speech is an error, and where several required keys are missing, the first in the
  // fixed order is named. Embeddings is missing there too but goes unmentioned. A bad level is
  // reported before missing keys, as `{"chatCompletions":"Access"}` shows. The path names the
  // offending key and is empty when the object or array as a whole is at fault.
  const std::vector<Case> cases = {
      {"missing speech and runtime: the first in order",
       R"({"chatCompletions":"access","transcriptions":"none","realtime":"none","agents":"none","project":"none"})",
       "missing field `speech`", ""},
      {"ninth key",
       R"({"chatCompletions":"access","speech":"none","transcriptions":"none","realtime":"none",)"
       R"("runtime":"none","agents":"none","project":"none","game":"none"})",
       "unknown field `game`, expected one of `chatCompletions`, `embeddings`, `speech`, `transcriptions`, "
       "`realtime`, `runtime`, `agents`, `project`",
       "game"},
      {"capital letter", R"({"chatCompletions":"Access"})", "unknown variant `Access`, expected `none` or `access`",
       "chatCompletions"},
      {"resource word", R"({"chatCompletions":"none","agents":"access"})",
       "unknown variant `access`, expected one of `none`, `read`, `write`", "agents"},
      {"array too short", R"(["access","access"])",
       "invalid length 2, expected struct ApiKeyPermissions with 8 elements", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto failed = auth::parse_permissions_text(c.text);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, c.message);
    EXPECT_EQ(failed.error().path, c.path);
  }
}

TEST(ApiKeyPermissions, LevelsAlsoReadAsOneEntryObjects) {
  // A level may also be an object with the level as its one key and null as its value, so
  // `{"access":null}` equals "access".
  auto read = auth::parse_permissions_text(
      R"({"chatCompletions":{"access":null},"speech":"none","transcriptions":"none","realtime":"none",)"
      R"("runtime":"none","agents":"none","project":"none"})");
  ASSERT_TRUE(read) << read.error().detail();
  EXPECT_EQ(read->chatCompletions, EndpointPermission::access);
  auto refused = auth::parse_permissions_text(R"({"chatCompletions":{"access":true}})");
  ASSERT_FALSE(refused);
  // Both refusals are errors, but of different kinds: a wrong value inside the object form is no
  // syntax error, whereas null in place of a level is.
  EXPECT_FALSE(refused.error().is_syntax());
  auto null_level = auth::parse_permissions_text(R"({"chatCompletions":null})");
  ASSERT_FALSE(null_level);
  EXPECT_TRUE(null_level.error().is_syntax());
}

TEST(CreateApiKey, DefaultsAndScopeForms) {
  // The unknown key "other" is ignored on creation. An absent scope means all agents, and absent
  // permissions mean the default set, which is not the same as having none.
  auto minimal = json::decode_record<CreateApiKey>(create_body(R"(,"other":{"x":[1]})"));
  ASSERT_TRUE(minimal) << minimal.error().detail();
  EXPECT_EQ(minimal->projectId, kProject);
  EXPECT_EQ(minimal->name, std::nullopt);
  EXPECT_EQ(minimal->agentScope, ApiKeyAgentScope(ApiKeyScopeAll{}));
  EXPECT_EQ(minimal->permissions, auth::kDefaultApiKeyPermissions);

  // The mode comes after the ids here, so the scope can't be decided at its first key. The ids
  // keep the order given, B before A: decoding does not sort, that is left to the normalising
  // functions.
  auto selected = json::decode_record<CreateApiKey>(create_body(
      R"(,"agentScope":{"profileIds":["00000000-0000-4000-8000-00000000000b","00000000-0000-4000-8000-00000000000a"],"mode":"selected"})"));
  ASSERT_TRUE(selected) << selected.error().detail();
  EXPECT_EQ(selected->agentScope, ApiKeyAgentScope(ApiKeyScopeSelected{{kB, kA}}));

  // With mode "all" the ids are dropped without an error, so the result equals a plain "all"
  // scope.
  auto all_with_ids = json::decode_record<CreateApiKey>(
      create_body(R"(,"agentScope":{"mode":"all","profileIds":["00000000-0000-4000-8000-00000000000a"]})"));
  ASSERT_TRUE(all_with_ids) << all_with_ids.error().detail();
  EXPECT_EQ(all_with_ids->agentScope, ApiKeyAgentScope(ApiKeyScopeAll{}));

  // The array form puts the mode first and the ids, as a nested array, second.
  auto array_scope = json::decode_record<CreateApiKey>(
      create_body(R"(,"agentScope":["selected",["00000000-0000-4000-8000-00000000000c"]])"));
  ASSERT_TRUE(array_scope) << array_scope.error().detail();
  EXPECT_EQ(array_scope->agentScope, ApiKeyAgentScope(ApiKeyScopeSelected{{kC}}));
}

TEST(CreateApiKey, RefusedBodies) {
  struct Case {
    std::string name;
    std::string body;
    std::string message;  // without the position
    std::string path;
  };
  // A selected scope is strict: it needs its ids and takes no further key, although the body
  // around it ignores unknown ones. In array form the length counts what follows the mode, so
  // `["all",[]]` reports 1 and `["selected"]` reports 0. A misspelt mode has the path
  // agentScope.mode, a missing one just agentScope. An explicit null scope is refused, unlike in
  // an update.
  const std::vector<Case> cases = {
      {"selected without profileIds", create_body(R"(,"agentScope":{"mode":"selected"})"), "missing field `profileIds`",
       "agentScope"},
      {"selected with another key", create_body(R"(,"agentScope":{"mode":"selected","profileIds":[],"extra":1})"),
       "unknown field `extra`, expected `profileIds`", "agentScope"},
      {"no mode", create_body(R"(,"agentScope":{"profileIds":[]})"), "missing field `mode`", "agentScope"},
      {"mode in other case", create_body(R"(,"agentScope":{"mode":"Selected","profileIds":[]})"),
       "unknown variant `Selected`, expected `all` or `selected`", "agentScope.mode"},
      {"capital level", create_body(R"(,"permissions":{"chatCompletions":"Access"})"),
       "unknown variant `Access`, expected `none` or `access`", "permissions.chatCompletions"},
      {"null scope", create_body(R"(,"agentScope":null)"),
       "invalid type: null, expected internally tagged enum "
       "ApiKeyAgentScope",
       "agentScope"},
      {"no projectId", R"({"name":"x"})", "missing field `projectId`", ""},
      {"empty array scope", create_body(R"(,"agentScope":[])"), "missing field `mode`", "agentScope"},
      {"all with a further element", create_body(R"(,"agentScope":["all",[]])"),
       "invalid length 1, expected 0 elements in sequence", "agentScope"},
      {"selected without its ids", create_body(R"(,"agentScope":["selected"])"),
       "invalid length 0, expected struct variant ApiKeyAgentScope::Selected with 1 element", "agentScope"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto failed = json::decode_record<CreateApiKey>(c.body);
    ASSERT_FALSE(failed);
    // The message carries no position; the path is compared on its own, so a failure shows which
    // of the two is wrong.
    EXPECT_EQ(failed.error().message, c.message);
    EXPECT_EQ(failed.error().path, c.path);
  }
}

TEST(UpdateApiKey, NullIsAbsentAndUnknownKeysAreRefused) {
  // In an update null means the same as leaving the key out, so null can't be used to clear a name
  // or a scope.
  auto nulls =
      json::decode_record<UpdateApiKey>(R"({"projectId":null,"name":null,"agentScope":null,"permissions":null})");
  ASSERT_TRUE(nulls) << nulls.error().detail();
  EXPECT_FALSE(nulls->projectId || nulls->name || nulls->agentScope || nulls->permissions);
  auto empty = json::decode_record<UpdateApiKey>("{}");
  ASSERT_TRUE(empty);
  // An update refuses unknown keys where a creation ignores them, so a mistyped key does not pass
  // as an update that changes nothing.
  auto unknown = json::decode_record<UpdateApiKey>(R"({"other":1})");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message,
            "unknown field `other`, expected one of `projectId`, `name`, `agentScope`, `permissions`");
}

TEST(ScopeProfileIds, AreSortedUniqueAndBounded) {
  // C, A, C, B, A becomes A, B, C: sorted, with the repeats removed.
  auto normalized = normalize_scope_profile_ids({kC, kA, kC, kB, kA});
  ASSERT_TRUE(normalized);
  EXPECT_EQ(*normalized, (std::vector<Uuid>{kA, kB, kC}));

  std::vector<Uuid> many;
  // 257 random ids, taken to be distinct, are one above the limit. Both ends of the range are
  // refused with the same message.
  for (int i = 0; i < 257; ++i) many.push_back(Uuid::new_v4());
  for (const auto& ids : {std::vector<Uuid>{}, many}) {
    auto refused = normalize_scope_profile_ids(ids);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "selected profile access requires between 1 and 256 profiles");
  }
  // Dropping one id leaves 256, the largest number accepted.
  many.pop_back();
  EXPECT_TRUE(normalize_scope_profile_ids(many));
  // 300 copies of one id pass because repeats are removed before the count is checked, which
  // leaves one.
  std::vector<Uuid> repeated(300, kA);
  EXPECT_EQ(*normalize_scope_profile_ids(repeated), std::vector<Uuid>{kA});
}

TEST(ApiKeyProfileIds, NormaliseSelectedScopesOnly) {
  using auth::ApiKeyAgentScope;
  using auth::ApiKeyScopeSelected;
  // Wraps the ids in an optional scope, the type that `normalize_api_key_profile_ids` takes and
  // returns, so input and expected value are built alike.
  auto selected = [](std::vector<Uuid> ids) {
    return std::optional<ApiKeyAgentScope>(ApiKeyScopeSelected{std::move(ids)});
  };
  auto normalised = normalize_api_key_profile_ids(selected({kB, kA, kB}));
  ASSERT_TRUE(normalised) << normalised.error().debug();
  EXPECT_EQ(*normalised, selected({kA, kB}));

  // 300 entries naming 200 profiles: the limit counts distinct ids.
  std::vector<Uuid> distinct;
  for (int i = 0; i < 200; ++i) distinct.push_back(Uuid::new_v4());
  std::vector<Uuid> given = distinct;
  // Repeats the first 100 ids, giving 300 entries. Counting before removing repeats would exceed
  // 256 and refuse them.
  given.insert(given.end(), distinct.begin(), distinct.begin() + 100);
  auto many = normalize_api_key_profile_ids(selected(given));
  ASSERT_TRUE(many) << many.error().debug();
  // The random ids have no known order, so the expected list is sorted here with the ordering of
  // `Uuid` itself, which has to agree with that of the function under test.
  std::sort(distinct.begin(), distinct.end());
  EXPECT_EQ(*many, selected(distinct));

  // A selected scope without profiles is an error of kind Invalid; it is not turned into "all",
  // which would widen the access.
  auto empty = normalize_api_key_profile_ids(selected({}));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind(), ApiError::Kind::Invalid);
  EXPECT_EQ(empty.error().display(), "selected profile access requires between 1 and 256 profiles");

  // A scope of "all" and an absent scope both pass through unchanged. They have to stay distinct,
  // since in an update an absent scope is not a request for "all".
  auto all = normalize_api_key_profile_ids(ApiKeyAgentScope(auth::ApiKeyScopeAll{}));
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, std::optional<ApiKeyAgentScope>(auth::ApiKeyScopeAll{}));
  auto none = normalize_api_key_profile_ids(std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);
}

TEST(ApiKeyViews, WriteEveryKeySortedAndTheKeyOnlyOnCreation) {
  // The ids are in ascending order and the time falls on a whole second, which the expected text
  // shows without a fraction.
  auth::ApiKeyRecord record{.id = kA,
                            .project_id = kProject,
                            .name = "Project key",
                            .agent_scope = ApiKeyScopeSelected{{kB, kC}},
                            .permissions = auth::kDefaultApiKeyPermissions,
                            .key_prefix = "wexo_pk_0123456789",
                            .created_at = Timestamp(std::chrono::seconds(1'700'000'000)),
                            .revoked_at = std::nullopt};
  // The view sorts its keys at each level, and a key that is not revoked still has revokedAt, as
  // null. The record holds the prefix of the key, and that is what the view shows.
  EXPECT_EQ(json::write_json(api_key_json(record)),
            R"({"agentScope":{"mode":"selected","profileIds":["00000000-0000-4000-8000-00000000000b",)"
            R"("00000000-0000-4000-8000-00000000000c"]},"createdAt":"2023-11-14T22:13:20Z",)"
            R"("id":"00000000-0000-4000-8000-00000000000a","keyPrefix":"wexo_pk_0123456789","name":"Project key",)"
            R"("permissions":{"agents":"none","chatCompletions":"access","embeddings":"access","project":"none",)"
            R"("realtime":"none","runtime":"none","speech":"none","transcriptions":"none"},)"
            R"("projectId":"11111111-1111-4111-8111-111111111111","revokedAt":null})");

  record.agent_scope = ApiKeyScopeAll{};
  // 120 ms past the second is written as ".120", with three digits.
  record.revoked_at = Timestamp(std::chrono::milliseconds(1'700'000'000'120));
  // The full key is passed in beside the record, which has no field for it, so the plain view has
  // nothing from which to write it.
  const Json created = created_api_key_json(record, "wexo_pk_secret");
  EXPECT_EQ(json::write_json(created["agentScope"]), R"({"mode":"all"})");
  EXPECT_EQ(created["revokedAt"], Json("2023-11-14T22:13:20.120Z"));
  EXPECT_EQ(created["key"], Json("wexo_pk_secret"));
  EXPECT_FALSE(api_key_json(record).contains("key"));
  // The eight keys of the plain view plus "key".
  EXPECT_EQ(created.size(), 9u);
}

}  // namespace api_key_models_test
}  // namespace wexo::server::api
