// The profile routes of the built program, on SQLite and on PostgreSQL: creation and its field rules,
// the lists and reads, updates, and archive and restore with what they do to endpoints and App
// memberships.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/json/writer.hpp"
#include "server/db/binding_rows.hpp"
#include "server/db/profile_rows.hpp"
#include "server/db/project_bindings.hpp"
#include "server/db/provider_connection_rows.hpp"
#include "server/db/query.hpp"
#include "tests/program/support/server_program.hpp"

namespace wexo::cli {
namespace profile_routes_test {

using server::auth::DeploymentOperation;

// Drives the profile routes with requests and goes straight to the database for some of the states
// that the tests start from or compare. SetUp adds two Apps with different owners, against which
// the tests check what an App's route, the global route and a credential may each reach. The
// helpers create profiles, bindings and endpoints and return their IDs, which later calls and
// comparisons use. The tests cover creation, reading, updating, and archiving with restoring; the
// last one depends on the order of its steps, since they build on the state that earlier ones
// left.
class ProfileRoutes : public wexo::testing::ServerProgramTest {
 protected:
  ProfileRoutes() : ServerProgramTest("profile-routes-admin-key-0123456789", "dep_profile_routes") {}

  void SetUp() override {
    ServerProgramTest::SetUp();
    // A skip or a fatal failure in the base SetUp only returns from that function, so this one
    // must stop by itself before it uses the database.
    if (IsSkipped() || HasFatalFailure()) return;
    demo_ = add_app("demo", "owner-1");
    other_ = add_app("other", "owner-2");
  }

  // POST /v1/apps/{app}/profiles as the admin key.
  Answer create(const std::string& body, const std::string& app = "demo") {
    return call("POST", "/v1/apps/" + app + "/profiles", body);
  }
  // A profile made through the App route; its id.
  std::string made(const std::string& slug, const std::string& app = "demo") {
    const Answer answer = create(R"({"name":"Profile )" + slug + R"(","slug":")" + slug + "\"}", app);
    // The helper returns a value, so it can use EXPECT but not ASSERT, which returns nothing from
    // the function it stands in. After a failed creation the code still goes on to read the ID.
    EXPECT_EQ(answer.status, 201) << answer.body;
    return answer.json["profile"]["id"].get<std::string>();
  }
  // The connection is stored directly through the database, not a route. Creating a profile with a
  // capability whose provider is not assigned to the App is refused with 409, so this must run
  // before such a request.
  void connect_provider(const std::string& app_slug, const std::string& key) {
    server::db::NewProviderConnection connection{.provider_key = key,
                                                 .source_kind = "registry",
                                                 .source_key = "openai",
                                                 .name = "Provider",
                                                 .provider_type = "openai",
                                                 .base_url = "",
                                                 .encrypted_secret_json = "{}",
                                                 .status = "configured"};
    auto stored = io_.run(db_->upsert_provider_connection(app_slug, std::move(connection)));
    ASSERT_TRUE(stored.has_value()) << stored.error().debug();
  }
  // The IDs keep the order of the answer; callers that cannot rely on that order sort them.
  // std::nullopt as authorization would send no credential, unlike the default.
  std::vector<std::string> listed(const std::string& path, std::optional<std::string> authorization = kAsAdmin) {
    const Answer answer = call("GET", path, std::nullopt, std::move(authorization));
    EXPECT_EQ(answer.status, 200) << answer.body;
    std::vector<std::string> out;
    for (const auto& row : answer.json["profiles"]) out.push_back(row["id"].get<std::string>());
    return out;
  }
  // Reads through the global route, because it also returns archived profiles, where the App's
  // route answers 404.
  Json stored(const std::string& id) {
    const Answer answer = call("GET", "/v1/profiles/" + id);
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.json["profile"];
  }
  std::string binding(const std::string& profile, const std::string& agent) {
    const Answer answer = call("POST", "/v1/bindings",
                               R"({"profileId":")" + profile +
                                   R"(","provider":"openclaw","gatewayId":"gw-1","agentId":")" + agent + "\"}");
    EXPECT_EQ(answer.status, 201) << answer.body;
    return answer.json["binding"]["id"].get<std::string>();
  }
  // Takes the ID that binding returned, so the binding must be made first.
  std::string endpoint(const std::string& profile, const std::string& binding_id, const std::string& slug) {
    const Answer answer = call("POST", "/v1/endpoints",
                               R"({"name":"Endpoint","slug":")" + slug + R"(","profileId":")" + profile +
                                   R"(","bindingId":")" + binding_id + "\"}");
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.json["endpoint"]["id"].get<std::string>();
  }
  bool enabled(const std::string& endpoint_id) {
    return call("GET", "/v1/endpoints/" + endpoint_id).json["endpoint"]["enabled"].get<bool>();
  }
  // Membership is read from the database and sorted, so expected lists of more than one ID must go
  // through sorted as well. If the query fails the result is empty, which looks like an App
  // without members; the EXPECT before it still fails the test.
  std::vector<std::string> members(const server::db::ProjectRecord& app) {
    auto ids = io_.run(server::db::list_project_binding_ids(db_->pool(), app.id));
    EXPECT_TRUE(ids.has_value());
    std::vector<std::string> out;
    if (ids) {
      for (const Uuid& id : *ids) out.push_back(id.to_string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::vector<std::string> sorted(std::vector<std::string> ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // Filled by SetUp with the stored records, whose new IDs the tests need in request bodies and
  // database calls; demo_ belongs to owner-1 and other_ to owner-2.
  server::db::ProjectRecord demo_;
  server::db::ProjectRecord other_;
};

TEST_P(ProfileRoutes, CreationMakesTheFirstVersionActiveWithTheWholeRollout) {
  // Only a name is sent: it is trimmed, and the slug is made from it in lower case with a hyphen
  // for the space.
  const Answer answer = create(R"({"name":"  Support Bot  "})");
  ASSERT_EQ(answer.status, 201) << answer.body;
  const Json& profile = answer.json["profile"];
  EXPECT_EQ(profile["slug"], "support-bot");
  EXPECT_EQ(profile["name"], "Support Bot");
  EXPECT_EQ(profile["projectId"], demo_.id.to_string());
  EXPECT_TRUE(profile["description"].is_null());
  EXPECT_EQ(answer.json["version"]["version"]["versionNumber"], 1);
  EXPECT_EQ(profile["activeVersionId"], answer.json["version"]["version"]["id"]);
  EXPECT_EQ(json::write_json(answer.json["version"]["capabilities"]), "[]");
  EXPECT_EQ(json::write_json(answer.json["version"]["version"]["persona"]), "{}");

  const std::string id = profile["id"].get<std::string>();
  const Answer detail = call("GET", "/v1/apps/demo/profiles/" + id);
  ASSERT_EQ(detail.status, 200) << detail.body;
  ASSERT_EQ(detail.json["rollout"].size(), 1u);
  EXPECT_EQ(detail.json["rollout"][0]["weightBps"], 10000);
  EXPECT_EQ(detail.json["rollout"][0]["profileVersionId"], profile["activeVersionId"]);
  // Whole values are compared as written JSON, so a field that the detail and the creation answer
  // give differently fails the test without being named here.
  EXPECT_EQ(json::write_json(detail.json["versions"][0]), json::write_json(answer.json["version"]));
  EXPECT_EQ(json::write_json(detail.json["profile"]), json::write_json(profile));

  // With a capability of a connected provider, and the owner's credential.
  connect_provider("demo", "main");
  const Answer with_capability = call(
      "POST", "/v1/apps/demo/profiles",
      R"({"name":"Chat","description":"  Talks  ","changeSummary":"  first  ","capabilities":[{"kind":"chat","providerType":"openai","providerKey":"main","resourceId":"gpt-4o"}]})",
      credential("owner-1", {DeploymentOperation::project_write}));
  ASSERT_EQ(with_capability.status, 201) << with_capability.body;
  EXPECT_EQ(with_capability.json["profile"]["description"], "Talks");
  EXPECT_EQ(with_capability.json["version"]["version"]["changeSummary"], "first");
  ASSERT_EQ(with_capability.json["version"]["capabilities"].size(), 1u);
  EXPECT_EQ(with_capability.json["version"]["capabilities"][0]["resourceId"], "gpt-4o");
}

TEST_P(ProfileRoutes, CreationRulesAndConflicts) {
  const std::string ok_name(128, 'n');
  struct Case {
    std::string body;
    int status;
    std::string message;  // the error message, or the stored slug for a 201
  };
  // Two limits are taken on both sides: 128 characters of name pass and 129 fail, 4096 of
  // description pass and 4097 fail. A slug made from a long name is cut to 64 characters, while
  // "ab" gives one under the minimum of 3 and is refused unless a slug is sent. An empty slug
  // counts as sent, so none is made from the name.
  const std::vector<Case> cases = {
      {R"({"name":")" + ok_name + "\"}", 201, std::string(64, 'n')},
      {R"({"name":")" + ok_name + "n\"}", 400, "invalid name"},
      {R"({"name":"    "})", 400, "invalid name"},
      {R"({"name":"ab"})", 400, "name cannot produce a valid slug"},
      {R"({"name":"ab","slug":" My-Bot "})", 201, "my-bot"},
      {R"({"name":"Bot","slug":""})", 400, "slug must contain 3-64 lowercase letters, numbers, or single hyphens"},
      {R"({"name":"Long text","description":")" + std::string(4096, 'd') + "\"}", 201, "long-text"},
      {R"({"name":"Longer text","description":")" + std::string(4097, 'd') + "\"}", 400, "invalid description"},
      {R"({"name":"Summary","changeSummary":")" + std::string(1025, 's') + "\"}", 400, "invalid change summary"},
      {R"({"name":"Unassigned","capabilities":[{"kind":"chat","providerType":"openai","providerKey":"openai"}]})", 409,
       "provider openai is not assigned to this project"},
  };
  for (const Case& c : cases) {
    // The trace names the case in a failure; the body is cut to 120 characters because some bodies
    // hold over 4000.
    SCOPED_TRACE(c.body.substr(0, 120));
    const Answer answer = create(c.body);
    ASSERT_EQ(answer.status, c.status) << answer.body;
    if (c.status == 201) {
      EXPECT_EQ(answer.json["profile"]["slug"], c.message);
    } else {
      EXPECT_EQ(answer.message(), c.message);
    }
  }
  // Only the three accepted ones were stored.
  EXPECT_EQ(listed("/v1/apps/demo/profiles").size(), 3u);
  // The refused summary stored nothing: the same request with a valid summary succeeds.
  EXPECT_EQ(create(R"({"name":"Summary","changeSummary":")" + std::string(1024, 's') + "\"}").status, 201);

  // A slug an archived profile of the App holds stays taken; another App may use it.
  const std::string archived = made("taken");
  ASSERT_EQ(call("DELETE", "/v1/apps/demo/profiles/" + archived).status, 204);
  const Answer taken = create(R"({"name":"Taken","slug":"taken"})");
  EXPECT_EQ(taken.status, 409);
  EXPECT_EQ(taken.message(), "resource already exists");
  EXPECT_EQ(create(R"({"name":"Taken","slug":"taken"})", "other").status, 201);

  // The App route puts the profile in its own App, whatever the body names.
  const Answer elsewhere = create(R"({"name":"Elsewhere","projectId":")" + other_.id.to_string() + "\"}");
  ASSERT_EQ(elsewhere.status, 201) << elsewhere.body;
  EXPECT_EQ(elsewhere.json["profile"]["projectId"], demo_.id.to_string());

  // The global route needs the App in the body and the admin key.
  const Answer unnamed = call("POST", "/v1/profiles", R"({"name":"Global"})");
  EXPECT_EQ(unnamed.status, 400);
  EXPECT_EQ(unnamed.message(), "projectId is required");
  const std::string global_body = R"({"name":"Global","projectId":")" + other_.id.to_string() + "\"}";
  // owner-2 owns the named App and holds both write operations, so the 403 shows that the route
  // asks for the admin key itself.
  const Answer owner =
      call("POST", "/v1/profiles", global_body,
           credential("owner-2", {DeploymentOperation::deployment_write, DeploymentOperation::project_write}));
  EXPECT_EQ(owner.status, 403);
  EXPECT_EQ(owner.code(), "FORBIDDEN");
  EXPECT_EQ(
      call("POST", "/v1/profiles", R"({"name":"Global","projectId":")" + Uuid::new_v4().to_string() + "\"}").status,
      404);
  const Answer global = call("POST", "/v1/profiles", global_body);
  ASSERT_EQ(global.status, 201) << global.body;
  EXPECT_EQ(global.json["profile"]["projectId"], other_.id.to_string());
}

TEST_P(ProfileRoutes, ListsAndReads) {
  EXPECT_EQ(call("GET", "/v1/profiles").body, R"({"profiles":[]})");
  const std::string first = made("first");
  const std::string archived = made("archived");
  const std::string foreign = made("foreign", "other");
  ASSERT_EQ(call("DELETE", "/v1/profiles/" + archived).status, 204);

  // Created within one millisecond, profiles have no order: compare as sets.
  EXPECT_EQ(sorted(listed("/v1/profiles")), sorted({first, foreign}));
  EXPECT_EQ(listed("/v1/apps/demo/profiles"), std::vector<std::string>{first});
  EXPECT_EQ(listed("/v1/apps/demo/profiles", credential("owner-1", {DeploymentOperation::project_read})),
            std::vector<std::string>{first});
  const Answer forbidden =
      call("GET", "/v1/profiles", std::nullopt, credential("owner-1", {DeploymentOperation::deployment_read}));
  EXPECT_EQ(forbidden.status, 403);

  const Json read = stored(archived);
  EXPECT_TRUE(read["archivedAt"].is_string());
  EXPECT_EQ(call("GET", "/v1/apps/demo/profiles/" + archived).status, 404);
  // A profile of another App gets the same status as one that does not exist, even for the admin
  // key.
  const Answer foreign_read = call("GET", "/v1/apps/demo/profiles/" + foreign);
  EXPECT_EQ(foreign_read.status, 404);
  EXPECT_EQ(foreign_read.message(), "resource not found");
  EXPECT_EQ(call("GET", "/v1/profiles/" + Uuid::new_v4().to_string()).status, 404);

  // Without a credential a malformed ID still gets 400, so the path is parsed before the
  // credential is checked.
  const Answer bad_id = call("GET", "/v1/profiles/xyz", std::nullopt, std::nullopt);
  EXPECT_EQ(bad_id.status, 400);
  EXPECT_TRUE(bad_id.json.is_null()) << bad_id.body;  // the framework's plain text
  // The same unknown App gives 401 without a credential and 404 with the admin key: a missing
  // credential is refused before the App is reported as unknown.
  EXPECT_EQ(call("GET", "/v1/apps/nowhere/profiles", std::nullopt, std::nullopt).status, 401);
  EXPECT_EQ(call("GET", "/v1/apps/nowhere/profiles").status, 404);

  // More versions: newest first, each with its capabilities; the rollout heaviest first.
  connect_provider("demo", "main");
  const Uuid id = *Uuid::parse(first);
  server::db::NewProfileVersion content;
  content.capabilities = {
      server::db::ProfileCapabilityDraft{.kind = "chat", .provider_type = "openai", .provider_key = "main"},
      server::db::ProfileCapabilityDraft{.kind = "tool", .provider_type = "openai", .provider_key = "main"}};
  auto second = io_.run(db_->create_profile_version(id, content));
  ASSERT_TRUE(second.has_value()) << second.error().debug();
  const Json before = call("GET", "/v1/apps/demo/profiles/" + first).json;
  // Versions are listed newest first, so after the second one was added the first stands at index
  // 1.
  const std::string version_one = before["versions"][1]["version"]["id"].get<std::string>();
  // 2500 and 7500 make the required 10000. The lighter one is given first, so the answer's order,
  // heaviest first, cannot be the order of the input.
  std::vector<server::db::ProfileRolloutAllocation> rollout{{*Uuid::parse(version_one), 2500}, {second->id, 7500}};
  ASSERT_TRUE(io_.run(db_->set_profile_rollout(id, rollout)).has_value());

  const Answer detail = call("GET", "/v1/apps/demo/profiles/" + first);
  ASSERT_EQ(detail.status, 200) << detail.body;
  const Json& versions = detail.json["versions"];
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[0]["version"]["versionNumber"], 2);
  EXPECT_EQ(versions[0]["capabilities"].size(), 2u);
  EXPECT_EQ(versions[0]["capabilities"][0]["profileVersionId"], second->id.to_string());
  EXPECT_EQ(versions[1]["version"]["versionNumber"], 1);
  EXPECT_EQ(versions[1]["capabilities"].size(), 0u);
  ASSERT_EQ(detail.json["rollout"].size(), 2u);
  EXPECT_EQ(detail.json["rollout"][0]["weightBps"], 7500);
  EXPECT_EQ(detail.json["rollout"][1]["weightBps"], 2500);
  EXPECT_EQ(detail.json["profile"]["activeVersionId"], second->id.to_string());

  // A profile without versions.
  const Uuid bare = Uuid::new_v4();
  // Creation through the route adds a first version with the profile, so a profile without one is
  // made in the database. Its lists must be empty arrays, not null or absent.
  ASSERT_TRUE(io_.run(db_->create_profile(bare, demo_.id, "bare", "Bare", std::nullopt)).has_value());
  const Answer empty = call("GET", "/v1/apps/demo/profiles/" + bare.to_string());
  ASSERT_EQ(empty.status, 200) << empty.body;
  EXPECT_EQ(json::write_json(empty.json["versions"]), "[]");
  EXPECT_EQ(json::write_json(empty.json["rollout"]), "[]");
}

TEST_P(ProfileRoutes, Updates) {
  const Answer made_answer = create(R"({"name":"Support","description":"Helps"})");
  ASSERT_EQ(made_answer.status, 201);
  const std::string id = made_answer.json["profile"]["id"].get<std::string>();
  // An old updatedAt, so that the update shows whatever the clock's resolution.
  static constexpr sql::Statement age =
      sql::Statement::both("UPDATE agent_profiles SET updated_at = '2020-01-02T03:04:05.000Z' WHERE id = $1");
  ASSERT_TRUE(io_.run(server::db::execute(db_->pool(), age, *Uuid::parse(id))).has_value());
  const Json original = stored(id);

  const Answer nothing = call("PATCH", "/v1/apps/demo/profiles/" + id, "{}");
  ASSERT_EQ(nothing.status, 200) << nothing.body;
  Json moved = nothing.json["profile"];
  EXPECT_NE(moved["updatedAt"], original["updatedAt"]);
  // After the new date is checked, the old one is put back in the copy; then the comparison fails
  // on a change of any other field. An empty body therefore touches updatedAt alone.
  moved["updatedAt"] = original["updatedAt"];
  EXPECT_EQ(json::write_json(moved), json::write_json(original));
  EXPECT_EQ(nothing.json["versions"].size(), 1u);
  EXPECT_EQ(nothing.json["rollout"].size(), 1u);

  // null leaves the description as it is, as does leaving it out; blank text below clears it to
  // null.
  EXPECT_EQ(call("PATCH", "/v1/apps/demo/profiles/" + id, R"({"description":null})").json["profile"]["description"],
            "Helps");
  EXPECT_EQ(call("PATCH", "/v1/profiles/" + id, R"({"name":"  Renamed  "})").json["profile"]["description"], "Helps");
  const Answer cleared = call("PATCH", "/v1/apps/demo/profiles/" + id, R"({"description":"   "})");
  EXPECT_TRUE(cleared.json["profile"]["description"].is_null()) << cleared.body;
  EXPECT_EQ(cleared.json["profile"]["name"], "Renamed");
  const Answer reslugged = call("PATCH", "/v1/profiles/" + id, R"({"slug":" New-Slug "})");
  EXPECT_EQ(reslugged.json["profile"]["slug"], "new-slug");

  // The slug of the App's archived profile is taken.
  const std::string archived = made("archived");
  ASSERT_EQ(call("DELETE", "/v1/apps/demo/profiles/" + archived).status, 204);
  // Both routes must refuse the slug, since an archived profile is out of the App's list but still
  // holds its slug.
  for (const std::string path : {"/v1/apps/demo/profiles/", "/v1/profiles/"}) {
    const Answer taken = call("PATCH", path + id, R"({"slug":"archived"})");
    EXPECT_EQ(taken.status, 409) << path;
    EXPECT_EQ(taken.message(), "resource already exists");
  }

  // The order of refusals differs between the two routes.
  const std::string unknown = Uuid::new_v4().to_string();
  // With an unknown ID and a blank name the global route complains of the name, so it checks the
  // name first. The App route answers 404 to the same body, so it looks for the profile first, and
  // names the bad field only for a profile it has found.
  EXPECT_EQ(call("PATCH", "/v1/profiles/" + unknown, R"({"name":"  "})").message(), "invalid name");
  EXPECT_EQ(call("PATCH", "/v1/profiles/" + unknown, R"({"name":"Fine"})").status, 404);
  EXPECT_EQ(call("PATCH", "/v1/apps/demo/profiles/" + unknown, R"({"name":"  "})").status, 404);
  EXPECT_EQ(call("PATCH", "/v1/apps/demo/profiles/" + id, R"({"name":"  "})").message(), "invalid name");
  EXPECT_EQ(
      call("PATCH", "/v1/apps/demo/profiles/" + id, R"({"description":")" + std::string(4097, 'd') + "\"}").message(),
      "invalid description");

  // The global route reaches an archived profile, which stays archived; the App route does not.
  const Answer renamed = call("PATCH", "/v1/profiles/" + archived, R"({"name":"Still archived"})");
  ASSERT_EQ(renamed.status, 200) << renamed.body;
  EXPECT_EQ(renamed.json["profile"]["name"], "Still archived");
  EXPECT_TRUE(renamed.json["profile"]["archivedAt"].is_string());
  // An empty body is a valid update, so the 404 comes from the archived state.
  EXPECT_EQ(call("PATCH", "/v1/apps/demo/profiles/" + archived, "{}").status, 404);
}

TEST_P(ProfileRoutes, ArchiveAndRestore) {
  const std::string profile = made("support");
  const std::string first = binding(profile, "agent-a");
  const std::string second = binding(profile, "agent-b");
  const std::string endpoint_id = endpoint(profile, first, "support-endpoint");
  // The first binding joins both Apps and the second demo alone, which shows below whether an
  // archive through demo touches the other App's memberships.
  ASSERT_TRUE(io_.run(db_->add_project_binding(demo_.id, *Uuid::parse(first))).has_value());
  ASSERT_TRUE(io_.run(db_->add_project_binding(demo_.id, *Uuid::parse(second))).has_value());
  ASSERT_TRUE(io_.run(db_->add_project_binding(other_.id, *Uuid::parse(first))).has_value());

  // Restoring needs an archived profile: one still active gives 404.
  const Answer refused_restore = call("POST", "/v1/apps/demo/agents/" + profile + "/restore");
  EXPECT_EQ(refused_restore.status, 404);
  EXPECT_EQ(call("DELETE", "/v1/apps/other/profiles/" + profile).status, 404);
  EXPECT_TRUE(enabled(endpoint_id));

  const Answer archived = call("DELETE", "/v1/apps/demo/profiles/" + profile);
  EXPECT_EQ(archived.status, 204);
  EXPECT_EQ(archived.body, "");
  // The App's archive switches off the profile's endpoint and takes its bindings out of demo, but
  // leaves the shared binding in the other App.
  EXPECT_FALSE(enabled(endpoint_id));
  EXPECT_TRUE(members(demo_).empty());
  EXPECT_EQ(members(other_), std::vector<std::string>{first});
  EXPECT_TRUE(stored(profile)["archivedAt"].is_string());

  const Answer restored = call("POST", "/v1/apps/demo/agents/" + profile + "/restore", std::nullopt,
                               credential("owner-1", {DeploymentOperation::project_write}));
  ASSERT_EQ(restored.status, 200) << restored.body;
  EXPECT_TRUE(restored.json["profile"]["archivedAt"].is_null());
  EXPECT_EQ(restored.json["versions"].size(), 1u);
  EXPECT_EQ(restored.json["rollout"].size(), 1u);
  // Restoring puts both bindings back into demo, but the endpoint stays off and has to be enabled
  // separately.
  EXPECT_EQ(members(demo_), sorted({first, second}));
  EXPECT_FALSE(enabled(endpoint_id));
  EXPECT_EQ(call("POST", "/v1/apps/demo/agents/" + profile + "/restore").status, 404);

  // The global archive: the mark alone, kept on a second archive.
  const Answer once = call("DELETE", "/v1/profiles/" + profile);
  EXPECT_EQ(once.status, 204);
  const Json marked = stored(profile);
  ASSERT_TRUE(marked["archivedAt"].is_string());
  EXPECT_EQ(call("DELETE", "/v1/profiles/" + profile).status, 204);
  EXPECT_EQ(stored(profile)["archivedAt"], marked["archivedAt"]);
  // Unlike the App's archive, the global one leaves the memberships in place, so the later restore
  // finds both already there.
  EXPECT_EQ(members(demo_), sorted({first, second}));
  EXPECT_EQ(members(other_), std::vector<std::string>{first});
  // The endpoint has been off since the App's archive, so it is enabled here first; otherwise the
  // check after the next archive could not show that the global route leaves the endpoint alone.
  ASSERT_TRUE(io_.run(db_->update_endpoint(*Uuid::parse(endpoint_id), server::db::EndpointChange{.enabled = true}))
                  .has_value());
  EXPECT_EQ(call("DELETE", "/v1/profiles/" + profile).status, 204);
  EXPECT_TRUE(enabled(endpoint_id));
  EXPECT_EQ(call("DELETE", "/v1/profiles/" + Uuid::new_v4().to_string()).status, 404);

  // Restoring after a global archive inserts nothing twice.
  const Answer again = call("POST", "/v1/apps/demo/agents/" + profile + "/restore");
  EXPECT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(members(demo_), sorted({first, second}));

  // Only the admin key archives through the global route.
  const Answer credential_holder = call("DELETE", "/v1/profiles/" + profile, std::nullopt,
                                        credential("owner-1", {DeploymentOperation::deployment_write}));
  EXPECT_EQ(credential_holder.status, 403);
  // The profile was restored just before, so a null archivedAt shows the refused call had no
  // effect.
  EXPECT_TRUE(stored(profile)["archivedAt"].is_null());
  // The operation is what fails here: owner-1 may restore with project_write but not archive with
  // project_read.
  EXPECT_EQ(call("DELETE", "/v1/apps/demo/profiles/" + profile, std::nullopt,
                 credential("owner-1", {DeploymentOperation::project_read}))
                .status,
            403);
}

// Each test above runs once for each database, with the same expected answers; without this
// instantiation none of them would run.
INSTANTIATE_TEST_SUITE_P(Dialects, ProfileRoutes, ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace profile_routes_test
}  // namespace wexo::cli
