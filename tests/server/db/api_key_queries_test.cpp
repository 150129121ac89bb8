// The API key methods of the Database on SQLite and PostgreSQL: create with its scope checks, get,
// list, revoke and delete, and the assembly of a record from a row and its scope rows.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <optional>

#include "server/auth/token_digest.hpp"
#include "server/db/api_key_rows.hpp"
#include "server/db/database.hpp"
#include "server/db/query.hpp"
#include "tests/support/postgres.hpp"
#include "tests/support/run_async.hpp"
#include "tests/support/temp_dir.hpp"

namespace wexo::server::db {
namespace api_key_queries_test {

using auth::ApiKeyAgentScope;
using auth::ApiKeyRecord;
using auth::ApiKeyScopeAll;
using auth::ApiKeyScopeSelected;
using wexo::testing::run_on;

// A row built in memory, for the two tests of record assembly that need no database.
ApiKeyRow row_with_mode(std::string mode) {
  ApiKeyRow row;
  row.id = Uuid::new_v4();
  row.project_id = Uuid::new_v4();
  row.name = "key";
  row.scope_mode = std::move(mode);
  row.key_prefix = "wexo_pk_0123456789";
  return row;
}

// The scope mode and the scope rows have to agree: "selected" takes the ids given, "all" takes
// none, and anything else is an Internal error.
TEST(ApiKeyRowWithScope, FollowsTheScopeMode) {
  const Uuid a = Uuid::new_v4();
  auto selected = api_key_row_with_scope(row_with_mode("selected"), {a});
  ASSERT_TRUE(selected);
  EXPECT_EQ(selected->agent_scope, ApiKeyAgentScope(ApiKeyScopeSelected{{a}}));
  // Selected with no ids is a valid record that reaches no profile. It must not fail, because a
  // key gets there when its profiles are deleted.
  auto selected_empty = api_key_row_with_scope(row_with_mode("selected"), {});
  ASSERT_TRUE(selected_empty);
  EXPECT_EQ(selected_empty->agent_scope, ApiKeyAgentScope(ApiKeyScopeSelected{}));
  auto all = api_key_row_with_scope(row_with_mode("all"), {});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->agent_scope, ApiKeyAgentScope(ApiKeyScopeAll{}));
  EXPECT_EQ(all->key_prefix, "wexo_pk_0123456789");

  // An "all" key with a scope row contradicts itself, and the mode is matched with its exact case,
  // so "ALL" and "Selected" are refused too.
  const std::vector<std::pair<std::string, std::vector<Uuid>>> faulty = {
      {"all", {a}}, {"ALL", {}}, {"Selected", {a}}, {"", {}}};
  for (const auto& [mode, ids] : faulty) {
    SCOPED_TRACE(mode);
    auto refused = api_key_row_with_scope(row_with_mode(mode), ids);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ApiError::Kind::Internal);
  }
}

TEST(AttachApiKeyScopes, KeepsRowOrderAndStopsAtTheFirstBadRow) {
  auto first = row_with_mode("selected");
  auto second = row_with_mode("all");
  const Uuid a = Uuid::new_v4();
  // The map is keyed by API key id. The second key has no entry, which counts as no scope rows and
  // is right for an "all" key.
  std::unordered_map<Uuid, std::vector<Uuid>> scopes{{first.id, {a}}};
  auto records = attach_api_key_scopes({first, second}, scopes);
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 2u);
  EXPECT_EQ((*records)[0].id, first.id);
  EXPECT_EQ((*records)[0].agent_scope, ApiKeyAgentScope(ApiKeyScopeSelected{{a}}));
  EXPECT_EQ((*records)[1].agent_scope, ApiKeyAgentScope(ApiKeyScopeAll{}));
  // Giving the "all" key a scope row fails the whole call, even though the first row is still
  // good.
  scopes[second.id] = {a};
  auto stray = attach_api_key_scopes({first, second}, scopes);
  ASSERT_FALSE(stray);
  EXPECT_EQ(stray.error().kind(), ApiError::Kind::Internal);
}

// Fixture that opens and migrates a new database for each test, a scratch PostgreSQL one or an
// SQLite file in its own folder, and adds two projects. Tests go through the Database methods and
// use exec and count to set up or inspect rows directly.
class ApiKeyQueries : public ::testing::TestWithParam<sql::Dialect> {
 protected:
  void SetUp() override {
    std::string url;
    if (GetParam() == sql::Dialect::postgres) {
      WEXO_REQUIRE_POSTGRES(server);
      scratch_ = std::make_unique<wexo::testing::ScratchPostgresDatabase>(server);
      url = scratch_->url();
    } else {
      // The random part of the name keeps tests that run at the same time out of each other's
      // files.
      folder_ = std::filesystem::temp_directory_path() / ("wexo-api-keys-" + Uuid::new_v4().to_simple_string());
      std::filesystem::create_directories(folder_);
      url = "sqlite://" + (folder_ / "keys.sqlite").string();
    }
    auto opened = run(Database::connect(sql::PoolRuntime{io_.get_executor()}, url, 5));
    ASSERT_TRUE(opened) << opened.error().debug();
    db_.emplace(std::move(opened).value());
    // The tables come from the migration, so it has to succeed before add_project can insert.
    auto migrated = run(db_->migrate());
    ASSERT_TRUE(migrated) << migrated.error().debug();
    project_ = add_project("one");
    other_project_ = add_project("two");
  }
  // The order matters: the database is closed and destroyed first, then handlers still queued on
  // io_ get to run, and only then is the SQLite folder removed. db_ is empty when SetUp stopped
  // early, and folder_ is empty on PostgreSQL.
  void TearDown() override {
    if (db_) db_->close();
    db_.reset();
    // An io_context that ran out of work stays stopped, and poll would then return without running
    // anything until restart is called.
    io_.restart();
    io_.poll();
    if (!folder_.empty()) wexo::testing::remove_tree(folder_);
  }

  // Drives one awaitable on io_ and hands back its result, so the tests read as plain sequential
  // code.
  template <typename T>
  T run(sql::Awaitable<T> work) {
    return run_on(io_, std::move(work));
  }
  // Runs one SQL text, the same for both dialects. The assertion returns only from this helper: a
  // failed statement marks the test as failed, but the test body goes on.
  template <typename... A>
  void exec(std::string_view text, const A&... args) {
    const sql::Statement statement = sql::Statement::both(text);
    auto done = run(execute(db_->pool(), statement, args...));
    ASSERT_TRUE(done) << done.error().debug() << " in " << text;
  }

  // The app_id is made from the new id so that two projects never share it; the slug is the
  // caller's to keep distinct.
  Uuid add_project(const std::string& slug) {
    const Uuid id = Uuid::new_v4();
    exec("INSERT INTO projects (id, app_id, slug, name, gateway_id) VALUES ($1, $2, $3, $4, '')", id,
         "wexo_app_" + id.to_simple_string() + id.to_simple_string(), slug, "App " + slug);
    return id;
  }
  Uuid add_profile(const Uuid& project, bool archived = false) {
    const Uuid id = Uuid::new_v4();
    exec("INSERT INTO agent_profiles (id, project_id, slug, name) VALUES ($1, $2, $3, $4)", id, project,
         "p-" + id.to_simple_string(), "Profile");
    // Any non-null archived_at marks the profile as archived; the creation time is simply a value
    // at hand.
    if (archived) exec("UPDATE agent_profiles SET archived_at = created_at WHERE id = $1", id);
    return id;
  }

  // A key ready to be created, in project_ unless another is given. The secret itself is dropped
  // here: the record keeps its first 18 characters ("wexo_pk_" and 10 more) and a digest, so tests
  // look keys up by key_hash.
  NewApiKey new_key(ApiKeyAgentScope scope, std::optional<Uuid> project = std::nullopt) {
    const Uuid id = Uuid::new_v4();
    const std::string secret = "wexo_pk_" + id.to_simple_string() + Uuid::new_v4().to_simple_string();
    return NewApiKey{.id = id,
                     .project_id = project.value_or(project_),
                     .name = "Project key",
                     .agent_scope = std::move(scope),
                     .permissions = auth::kDefaultApiKeyPermissions,
                     .key_prefix = secret.substr(0, 18),
                     .key_hash = auth::tagged_sha256(auth::kProjectApiKeyTag, "pepper", secret)};
  }
  // Takes the key by value, so a test can pass its own and still compare with it afterwards.
  Result<ApiKeyRecord, ApiError> create(NewApiKey key) { return run(db_->create_api_key(std::move(key))); }
  // A failed query gives -1, which no expected row count can match.
  std::int64_t count(std::string_view text) {
    auto n = run(fetch_one<std::int64_t>(db_->pool(), sql::Statement::both(text)));
    EXPECT_TRUE(n) << n.error().debug();
    return n ? *n : -1;
  }

  // Members are destroyed in reverse order, so io_ and the scratch database outlive db_, which
  // uses both.
  boost::asio::io_context io_;
  std::unique_ptr<wexo::testing::ScratchPostgresDatabase> scratch_;
  std::filesystem::path folder_;
  std::optional<Database> db_;
  Uuid project_;
  Uuid other_project_;
};

// Takes any Result. An empty `display` leaves the message unchecked, and the first assertion keeps
// error() from being called on a success.
void expect_error(const auto& result, ApiError::Kind kind, std::string_view display = {}) {
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), kind) << result.error().debug();
  if (!display.empty()) {
    EXPECT_EQ(result.error().display(), display);
  }
}

TEST_P(ApiKeyQueries, CreatesAKeyForAllProfiles) {
  auto key = new_key(ApiKeyScopeAll{});
  auto created = create(key);
  ASSERT_TRUE(created) << created.error().debug();
  EXPECT_EQ(created->id, key.id);
  EXPECT_EQ(created->project_id, project_);
  EXPECT_EQ(created->name, "Project key");
  EXPECT_EQ(created->agent_scope, ApiKeyAgentScope(ApiKeyScopeAll{}));
  EXPECT_EQ(created->permissions, auth::kDefaultApiKeyPermissions);
  EXPECT_EQ(created->key_prefix, key.key_prefix);
  EXPECT_EQ(created->revoked_at, std::nullopt);
  // An All key is stored through its mode alone, without scope rows.
  EXPECT_EQ(count("SELECT COUNT(*) FROM api_key_profile_scopes"), 0);
  auto read = run(db_->get_api_key(key.id));
  ASSERT_TRUE(read) << read.error().debug();
  // The record returned by create must equal the stored one in full, including what the database
  // filled in.
  EXPECT_EQ(*read, *created);
  expect_error(run(db_->get_api_key(Uuid::new_v4())), ApiError::Kind::NotFound);
}

TEST_P(ApiKeyQueries, SelectedScopeReadsBackAscending) {
  std::vector<Uuid> profiles = {add_profile(project_), add_profile(project_), add_profile(project_)};
  // The ids are handed over in descending order, so the ascending result cannot be the insertion
  // order coming through.
  std::vector<Uuid> given = profiles;
  std::sort(given.begin(), given.end());
  std::reverse(given.begin(), given.end());
  auto created = create(new_key(ApiKeyScopeSelected{given}));
  ASSERT_TRUE(created) << created.error().debug();
  std::sort(profiles.begin(), profiles.end());
  EXPECT_EQ(created->agent_scope, ApiKeyAgentScope(ApiKeyScopeSelected{profiles}));
  // One scope row per selected profile.
  EXPECT_EQ(count("SELECT COUNT(*) FROM api_key_profile_scopes"), 3);
  auto listed = run(db_->list_api_keys());
  ASSERT_TRUE(listed) << listed.error().debug();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front(), *created);
}

TEST_P(ApiKeyQueries, ScopeChecksRefuseAndStoreNothing) {
  const Uuid live = add_profile(project_);
  const Uuid archived = add_profile(project_, true);
  const Uuid foreign = add_profile(other_project_);
  std::vector<Uuid> too_many;
  // None of these ids exists, yet the expected message is the one about the count: the size is
  // checked before the profiles are looked up.
  for (int i = 0; i < 257; ++i) too_many.push_back(Uuid::new_v4());
  struct Case {
    std::string name;
    std::vector<Uuid> ids;
    std::string_view message;
  };
  // One unsuitable profile spoils the whole list, as in {live, archived}. A repeated id is refused
  // with the same message, although the profile does belong to the project.
  const std::vector<Case> cases = {
      {"no ids", {}, "selected agent access requires between 1 and 256 agents"},
      {"257 ids", too_many, "selected agent access requires between 1 and 256 agents"},
      {"archived profile", {live, archived}, "selected profiles must belong to the API key project"},
      {"profile of another App", {foreign}, "selected profiles must belong to the API key project"},
      {"same profile twice", {live, live}, "selected profiles must belong to the API key project"},
      {"unknown profile", {Uuid::new_v4()}, "selected profiles must belong to the API key project"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_error(create(new_key(ApiKeyScopeSelected{c.ids})), ApiError::Kind::Invalid, c.message);
  }
  // Refused keys leave neither a key row nor scope rows, checked once after all six cases.
  EXPECT_EQ(count("SELECT COUNT(*) FROM api_keys"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM api_key_profile_scopes"), 0);
}

TEST_P(ApiKeyQueries, AcceptsExactly256Profiles) {
  std::vector<Uuid> profiles;
  // Real profiles are needed here, because a list within the limit goes on to the ownership check.
  // 256 is the largest count allowed, and 257 is refused above.
  for (int i = 0; i < 256; ++i) profiles.push_back(add_profile(project_));
  auto created = create(new_key(ApiKeyScopeSelected{profiles}));
  ASSERT_TRUE(created) << created.error().debug();
  std::sort(profiles.begin(), profiles.end());
  EXPECT_EQ(created->agent_scope, ApiKeyAgentScope(ApiKeyScopeSelected{profiles}));
}

TEST_P(ApiKeyQueries, CreationConflictsLeaveNoTrace) {
  auto first = new_key(ApiKeyScopeAll{});
  ASSERT_TRUE(create(first));
  // This key has a valid selected scope, so the count of scope rows at the end would show any left
  // behind by the failed create.
  auto same_digest = new_key(ApiKeyScopeSelected{{add_profile(project_)}});
  same_digest.key_hash = first.key_hash;
  expect_error(create(same_digest), ApiError::Kind::Conflict, "resource already exists");
  // Here the digest is new and only the id repeats, so each of the two unique values is tested by
  // itself.
  auto same_id = new_key(ApiKeyScopeAll{});
  same_id.id = first.id;
  expect_error(create(same_id), ApiError::Kind::Conflict, "resource already exists");
  // An All scope has no profiles to check, so the unknown project is reported as a missing
  // reference and not as a wrong profile.
  expect_error(create(new_key(ApiKeyScopeAll{}, Uuid::new_v4())), ApiError::Kind::Invalid,
               "referenced resource does not exist");
  // Only the first key remains.
  EXPECT_EQ(count("SELECT COUNT(*) FROM api_keys"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM api_key_profile_scopes"), 0);
}

TEST_P(ApiKeyQueries, RevokeOnceAndDeleteOnlyRevokedKeys) {
  auto key = new_key(ApiKeyScopeSelected{{add_profile(project_)}});
  ASSERT_TRUE(create(key));
  // A live key cannot be deleted. The read that follows shows that the refused delete left it in
  // place.
  expect_error(run(db_->delete_api_key(key.id)), ApiError::Kind::Conflict, "revoke the API key before deleting it");
  ASSERT_TRUE(run(db_->get_api_key(key.id)));

  auto revoked = run(db_->revoke_api_key(key.id));
  ASSERT_TRUE(revoked) << revoked.error().debug();
  ASSERT_TRUE(revoked->revoked_at.has_value());
  // Moves the revocation to a fixed past time. A second revoke that wrote the current time would
  // then be noticed, where two real ones might lie too close together to tell apart.
  exec("UPDATE api_keys SET revoked_at = $2 WHERE id = $1", key.id, Timestamp(std::chrono::seconds(1'600'000'000)));
  auto first_time = run(db_->get_api_key(key.id));
  ASSERT_TRUE(first_time);
  auto again = run(db_->revoke_api_key(key.id));
  ASSERT_TRUE(again) << again.error().debug();
  EXPECT_EQ(again->revoked_at, Timestamp(std::chrono::seconds(1'600'000'000)));
  // Revoking again succeeds and returns the record unchanged, so a caller may repeat it.
  EXPECT_EQ(*again, *first_time);
  expect_error(run(db_->revoke_api_key(Uuid::new_v4())), ApiError::Kind::NotFound);

  auto deleted = run(db_->delete_api_key(key.id));
  ASSERT_TRUE(deleted) << deleted.error().debug();
  // The scope rows go with the key.
  EXPECT_EQ(count("SELECT COUNT(*) FROM api_key_profile_scopes"), 0);
  // A second delete reports NotFound, unlike a second revoke, because the row is gone.
  expect_error(run(db_->delete_api_key(key.id)), ApiError::Kind::NotFound);
  expect_error(run(db_->get_api_key(key.id)), ApiError::Kind::NotFound);
}

TEST_P(ApiKeyQueries, ListsNewestFirstWithTheirOwnScopes) {
  // With no keys the list is an empty success, not an error.
  auto empty = run(db_->list_api_keys());
  ASSERT_TRUE(empty) << empty.error().debug();
  EXPECT_TRUE(empty->empty());

  // The projects and scopes are mixed so that a scope row attached to the wrong key, or a key
  // listed under the wrong App, would show.
  const Uuid p1 = add_profile(project_);
  const Uuid p2 = add_profile(other_project_);
  auto oldest = new_key(ApiKeyScopeSelected{{p1}});
  auto middle = new_key(ApiKeyScopeAll{}, other_project_);
  auto newest = new_key(ApiKeyScopeSelected{{p2}}, other_project_);
  for (auto* key : {&oldest, &middle, &newest}) ASSERT_TRUE(create(*key));
  // Keys created in quick succession may share a creation time, so the times are set 1000 seconds
  // apart to give newest-first one possible answer.
  exec("UPDATE api_keys SET created_at = $2 WHERE id = $1", oldest.id, Timestamp(std::chrono::seconds(1000)));
  exec("UPDATE api_keys SET created_at = $2 WHERE id = $1", middle.id, Timestamp(std::chrono::seconds(2000)));
  exec("UPDATE api_keys SET created_at = $2 WHERE id = $1", newest.id, Timestamp(std::chrono::seconds(3000)));

  auto listed = run(db_->list_api_keys());
  ASSERT_TRUE(listed) << listed.error().debug();
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].id, newest.id);
  EXPECT_EQ((*listed)[0].agent_scope, ApiKeyAgentScope(ApiKeyScopeSelected{{p2}}));
  EXPECT_EQ((*listed)[0].created_at, Timestamp(std::chrono::seconds(3000)));
  EXPECT_EQ((*listed)[1].id, middle.id);
  EXPECT_EQ((*listed)[1].agent_scope, ApiKeyAgentScope(ApiKeyScopeAll{}));
  EXPECT_EQ((*listed)[2].id, oldest.id);
  EXPECT_EQ((*listed)[2].agent_scope, ApiKeyAgentScope(ApiKeyScopeSelected{{p1}}));

  // One App's keys: the same records, in the same order, without the other App's.
  auto of_other = run(db_->list_project_api_keys(other_project_));
  ASSERT_TRUE(of_other) << of_other.error().debug();
  ASSERT_EQ(of_other->size(), 2u);
  // Whole records are compared, so the scopes have to be attached in the App's list just as in the
  // full one.
  EXPECT_EQ((*of_other)[0], (*listed)[0]);
  EXPECT_EQ((*of_other)[1], (*listed)[1]);
  auto of_project = run(db_->list_project_api_keys(project_));
  ASSERT_TRUE(of_project) << of_project.error().debug();
  ASSERT_EQ(of_project->size(), 1u);
  EXPECT_EQ(of_project->front(), (*listed)[2]);
  // An unknown project gives an empty list and not NotFound.
  auto of_nobody = run(db_->list_project_api_keys(Uuid::new_v4()));
  ASSERT_TRUE(of_nobody) << of_nobody.error().debug();
  EXPECT_TRUE(of_nobody->empty());
}

TEST_P(ApiKeyQueries, AStrayScopeRowOfAnAllKeyFailsTheReads) {
  const Uuid profile = add_profile(project_);
  auto key = new_key(ApiKeyScopeAll{});
  ASSERT_TRUE(create(key));
  // A second, sound key, to show that one contradictory key fails the whole list and is not left
  // out of it.
  ASSERT_TRUE(create(new_key(ApiKeyScopeAll{})));
  // create_api_key writes no scope rows for an All key, so the stray one has to be inserted
  // directly.
  exec("INSERT INTO api_key_profile_scopes (api_key_id, project_id, profile_id) VALUES ($1, $2, $3)", key.id, project_,
       profile);
  expect_error(run(db_->list_api_keys()), ApiError::Kind::Internal);
  expect_error(run(db_->get_api_key(key.id)), ApiError::Kind::Internal);
}

TEST_P(ApiKeyQueries, StoredPermissionsReadBack) {
  auto key = new_key(ApiKeyScopeAll{});
  // Both values are set apart from the defaults of new_key, so the test checks that the given
  // permissions are stored.
  key.permissions.project = auth::ResourcePermission::write;
  key.permissions.embeddings = auth::EndpointPermission::none;
  auto created = create(key);
  ASSERT_TRUE(created) << created.error().debug();
  EXPECT_EQ(created->permissions, key.permissions);
  // json_remove is an SQLite function, so the stored text is altered on that dialect only.
  if (GetParam() == sql::Dialect::sqlite) {
    // Keys stored before embeddings existed read it as "none"; text that is no permission set fails.
    exec("UPDATE api_keys SET permissions = json_remove(permissions, '$.embeddings') WHERE id = $1", key.id);
    auto read = run(db_->get_api_key(key.id));
    ASSERT_TRUE(read) << read.error().debug();
    EXPECT_EQ(read->permissions.embeddings, auth::EndpointPermission::none);
    // Permissions that cannot be read give a Database error, where a scope that contradicts its
    // mode gives an Internal one.
    exec("UPDATE api_keys SET permissions = '{\"chatCompletions\":\"Access\"}' WHERE id = $1", key.id);
    expect_error(run(db_->get_api_key(key.id)), ApiError::Kind::Database);
  }
}

// The lookup by digest must return the same record as the lookup by id, but only while the key is
// not revoked.
TEST_P(ApiKeyQueries, FindsOnlyActiveKeysByDigest) {
  auto all = new_key(ApiKeyScopeAll{});
  ASSERT_TRUE(create(all));
  // An All key has no scope rows: PostgreSQL aggregates them to an empty array, not NULL.
  auto found_all = run(db_->get_api_key_by_hash(all.key_hash));
  ASSERT_TRUE(found_all) << found_all.error().debug();
  EXPECT_EQ(found_all->id, all.id);
  EXPECT_EQ(found_all->agent_scope, ApiKeyAgentScope(ApiKeyScopeAll{}));
  EXPECT_EQ(*found_all, *run(db_->get_api_key(all.id)));

  std::vector<Uuid> profiles = {add_profile(project_), add_profile(project_), add_profile(project_)};
  std::sort(profiles.begin(), profiles.end());
  // Given out of order, so the ascending scope has to come from the lookup.
  auto selected = new_key(ApiKeyScopeSelected{{profiles[2], profiles[0], profiles[1]}});
  ASSERT_TRUE(create(selected));
  auto found_selected = run(db_->get_api_key_by_hash(selected.key_hash));
  ASSERT_TRUE(found_selected) << found_selected.error().debug();
  EXPECT_EQ(found_selected->id, selected.id);
  EXPECT_EQ(found_selected->agent_scope, ApiKeyAgentScope(ApiKeyScopeSelected{profiles}));

  // An unknown digest gives Forbidden, not the NotFound of get_api_key. A revoked key answers in
  // the same way, so the two cases cannot be told apart.
  expect_error(run(db_->get_api_key_by_hash(auth::tagged_sha256(auth::kProjectApiKeyTag, "pepper", "unknown"))),
               ApiError::Kind::Forbidden);

  // Revoked: gone for authentication, still there for management.
  ASSERT_TRUE(run(db_->revoke_api_key(selected.id)));
  expect_error(run(db_->get_api_key_by_hash(selected.key_hash)), ApiError::Kind::Forbidden);
  auto managed = run(db_->get_api_key(selected.id));
  ASSERT_TRUE(managed) << managed.error().debug();
  EXPECT_TRUE(managed->revoked_at.has_value());
  EXPECT_EQ(managed->agent_scope, ApiKeyAgentScope(ApiKeyScopeSelected{profiles}));
  // Revoking one key leaves the other usable.
  ASSERT_TRUE(run(db_->get_api_key_by_hash(all.key_hash)));
}

// Deleting a profile takes its scope row along, while the key's mode stays "selected". The key
// then reaches no profiles; it must not read as All, which would widen its access.
TEST_P(ApiKeyQueries, ASelectedKeyWhoseProfilesWereDeletedReadsAsSelectedAndEmpty) {
  const Uuid profile = add_profile(project_);
  auto key = new_key(ApiKeyScopeSelected{{profile}});
  ASSERT_TRUE(create(key));
  exec("DELETE FROM agent_profiles WHERE id = $1", profile);
  auto found = run(db_->get_api_key_by_hash(key.key_hash));
  ASSERT_TRUE(found) << found.error().debug();
  EXPECT_EQ(found->agent_scope, ApiKeyAgentScope(ApiKeyScopeSelected{}));
}

// The lookup by digest refuses a contradictory scope just as the list and the lookup by id do.
TEST_P(ApiKeyQueries, AStrayScopeRowFailsTheDigestLookup) {
  auto key = new_key(ApiKeyScopeAll{});
  ASSERT_TRUE(create(key));
  exec("INSERT INTO api_key_profile_scopes (api_key_id, project_id, profile_id) VALUES ($1, $2, $3)", key.id, project_,
       add_profile(project_));
  expect_error(run(db_->get_api_key_by_hash(key.key_hash)), ApiError::Kind::Internal);
}

// One key goes through a series of edits, each building on the state the last one left. Fields not
// set in ApiKeyChange keep their stored values.
TEST_P(ApiKeyQueries, UpdatesRewriteAppScopeAndGivenFields) {
  const Uuid p1 = add_profile(project_);
  const Uuid p2 = add_profile(project_);
  auto key = new_key(ApiKeyScopeSelected{{p1}});
  auto created = create(key);
  ASSERT_TRUE(created) << created.error().debug();

  // Name only: scope rows re-created as they were, permissions kept.
  auto renamed = run(db_->update_api_key(key.id, ApiKeyChange{.name = std::string("Renamed")}));
  ASSERT_TRUE(renamed) << renamed.error().debug();
  EXPECT_EQ(renamed->name, "Renamed");
  EXPECT_EQ(renamed->agent_scope, created->agent_scope);
  EXPECT_EQ(renamed->permissions, created->permissions);
  EXPECT_EQ(renamed->created_at, created->created_at);

  // Permissions and a new scope.
  std::vector<Uuid> both = {p1, p2};
  // Scopes read back in ascending order, so the expected list is sorted too.
  std::sort(both.begin(), both.end());
  // Only `project` is set here. The result must equal this whole set: given permissions replace
  // the stored ones and are not merged with them.
  auth::ApiKeyPermissions permissions;
  permissions.project = auth::ResourcePermission::read;
  auto rescoped = run(db_->update_api_key(
      key.id, ApiKeyChange{.agent_scope = ApiKeyAgentScope(ApiKeyScopeSelected{both}), .permissions = permissions}));
  ASSERT_TRUE(rescoped) << rescoped.error().debug();
  EXPECT_EQ(rescoped->name, "Renamed");
  EXPECT_EQ(rescoped->permissions, permissions);
  EXPECT_EQ(rescoped->agent_scope, ApiKeyAgentScope(ApiKeyScopeSelected{both}));
  // The new scope replaces the old rows, so p1, present in both, is counted once.
  EXPECT_EQ(count("SELECT COUNT(*) FROM api_key_profile_scopes"), 2);

  // A move needs a scope of the new App; the old App's profiles are refused and nothing changes.
  auto refused = run(db_->update_api_key(
      key.id, ApiKeyChange{.project_id = other_project_, .agent_scope = ApiKeyAgentScope(ApiKeyScopeSelected{{p1}})}));
  // p1 belongs to the old App, and the scope is checked against the App the key would move to.
  expect_error(refused, ApiError::Kind::Invalid, "selected profiles must belong to the API key project");
  auto moved = run(db_->update_api_key(
      key.id, ApiKeyChange{.project_id = other_project_, .agent_scope = ApiKeyAgentScope(ApiKeyScopeAll{})}));
  ASSERT_TRUE(moved) << moved.error().debug();
  EXPECT_EQ(moved->project_id, other_project_);
  EXPECT_EQ(moved->agent_scope, ApiKeyAgentScope(ApiKeyScopeAll{}));
  EXPECT_EQ(moved->key_prefix, key.key_prefix);
  // Changing to All removes the two rows of the earlier scope.
  EXPECT_EQ(count("SELECT COUNT(*) FROM api_key_profile_scopes"), 0);
  // The same digest finds it, now in the other App.
  auto found = run(db_->get_api_key_by_hash(key.key_hash));
  ASSERT_TRUE(found) << found.error().debug();
  EXPECT_EQ(found->project_id, other_project_);

  expect_error(run(db_->update_api_key(Uuid::new_v4(), ApiKeyChange{.name = std::string("x")})),
               ApiError::Kind::NotFound);
  // Revocation ends editing, even for a change of name alone.
  ASSERT_TRUE(run(db_->revoke_api_key(key.id)));
  expect_error(run(db_->update_api_key(key.id, ApiKeyChange{.name = std::string("x")})), ApiError::Kind::Conflict,
               "revoked API keys cannot be edited");
}

// An edit that brings no scope still checks the stored one, so a key whose profiles have since
// been archived or deleted cannot even be renamed until it gets a valid scope.
TEST_P(ApiKeyQueries, AnEditRechecksTheStoredScope) {
  const Uuid profile = add_profile(project_);
  auto key = new_key(ApiKeyScopeSelected{{profile}});
  ASSERT_TRUE(create(key));
  exec("UPDATE agent_profiles SET archived_at = created_at WHERE id = $1", profile);
  expect_error(run(db_->update_api_key(key.id, ApiKeyChange{.name = std::string("x")})), ApiError::Kind::Invalid,
               "selected profiles must belong to the API key project");
  // With its only profile deleted the stored scope is empty, so the message changes from the
  // ownership one to the one about the count.
  exec("DELETE FROM agent_profiles WHERE id = $1", profile);
  expect_error(run(db_->update_api_key(key.id, ApiKeyChange{.name = std::string("x")})), ApiError::Kind::Invalid,
               "selected agent access requires between 1 and 256 agents");
  // A new scope given with the edit is checked in place of the stored one, which brings the key
  // back into use.
  auto rescoped = run(db_->update_api_key(key.id, ApiKeyChange{.agent_scope = ApiKeyAgentScope(ApiKeyScopeAll{})}));
  ASSERT_TRUE(rescoped) << rescoped.error().debug();
  // Still the original name, so neither of the refused renames was stored.
  EXPECT_EQ(rescoped->name, "Project key");
}

// Runs every test of the suite once per dialect. The names end up in the test names, where
// GoogleTest accepts only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Dialects, ApiKeyQueries, ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         [](const auto& info) {
                           return std::string(info.param == sql::Dialect::sqlite ? "Sqlite" : "Postgres");
                         });

}  // namespace api_key_queries_test
}  // namespace wexo::server::db
