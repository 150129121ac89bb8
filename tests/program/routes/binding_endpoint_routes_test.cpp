// The binding and endpoint routes of the built program, on SQLite and on PostgreSQL: the global sets
// for the admin key alone, the App sets for the admin key and the App owner's credential, what the
// App sets see and touch, deletions and their cascades, and the gateway check of the App set.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/json/writer.hpp"
#include "server/db/deployment_rows.hpp"
#include "server/db/profile_rows.hpp"
#include "server/db/project_bindings.hpp"
#include "server/db/query.hpp"
#include "tests/program/support/server_program.hpp"

namespace wexo::cli {
namespace binding_endpoint_routes_test {

using server::auth::DeploymentOperation;

// Drives the binding and endpoint routes over HTTP, with each test run once per SQL dialect
// against two seeded Apps that have different owners. Profiles, archiving, memberships and gateway
// assignments are written straight through `db_`, while bindings and endpoints are created through
// the global routes with the admin key and come back as JSON ids. The helpers build on each other:
// a profile comes first, then a binding on it, then an endpoint on both. Tests then ask the global
// and the App routes about the same rows and compare the answers, often reading back through the
// other set to show that a refused call changed nothing.
class BindingEndpointRoutes : public wexo::testing::ServerProgramTest {
 protected:
  BindingEndpointRoutes() : ServerProgramTest("binding-routes-admin-key-0123456789", "dep_binding_routes") {}

  // Builds on the base fixture, which must run first: `add_app` works against what it sets up. The
  // two owners differ so that a credential for one is a stranger's to the other App.
  void SetUp() override {
    ServerProgramTest::SetUp();
    // A fatal assertion or a skip in the base SetUp returns from that function alone, so the
    // outcome has to be asked for here before anything is seeded.
    if (IsSkipped() || HasFatalFailure()) return;
    demo_ = add_app("demo", "owner-1");
    other_ = add_app("other", "owner-2");
  }

  // Picks the id itself, so callers hold it without reading the row back. A failure throws because
  // gtest's ASSERT macros work only in functions returning void. The slug also ends the display
  // name: "support" gives "Profile support".
  Uuid add_profile(const Uuid& app, const std::string& slug) {
    const Uuid id = Uuid::new_v4();
    auto made = io_.run(db_->create_profile(id, app, slug, "Profile " + slug, std::nullopt));
    if (!made) throw std::runtime_error("create_profile: " + made.error().debug());
    return id;
  }
  void archive(const Uuid& profile) {
    // The SQLite form spells the time out as text with milliseconds, since SQLite has no timestamp
    // type; PostgreSQL takes its native NOW().
    static constexpr sql::Statement q{
        "UPDATE agent_profiles SET archived_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = $1",
        "UPDATE agent_profiles SET archived_at = NOW() WHERE id = $1"};
    ASSERT_TRUE(io_.run(server::db::execute(db_->pool(), q, profile)).has_value());
  }
  // A binding made with the admin key on the global route; its id.
  std::string binding(const Uuid& profile, const std::string& agent, const std::string& gateway = "gw-1") {
    // The body is joined from raw strings with no JSON escaping, so `agent` and `gateway` must not
    // hold quotes or backslashes. Blanks are fine and reach the Server as they are.
    const Answer made = call("POST", "/v1/bindings",
                             R"({"profileId":")" + profile.to_string() + R"(","provider":"openclaw","gatewayId":")" +
                                 gateway + R"(","agentId":")" + agent + "\"}");
    // EXPECT rather than ASSERT, because this helper returns a value; the answer's body goes into
    // the failure text.
    EXPECT_EQ(made.status, 201) << made.body;
    return made.json["binding"]["id"].get<std::string>();
  }
  // Creating an endpoint answers 200, where creating a binding answers 201. The slug is sent
  // explicitly, so tests that make several endpoints on one App keep them apart by name.
  std::string endpoint(const Uuid& profile, const std::string& binding_id, const std::string& slug) {
    const Answer made = call("POST", "/v1/endpoints",
                             R"({"name":"Endpoint )" + slug + R"(","slug":")" + slug + R"(","profileId":")" +
                                 profile.to_string() + R"(","bindingId":")" + binding_id + "\"}");
    EXPECT_EQ(made.status, 200) << made.body;
    return made.json["endpoint"]["id"].get<std::string>();
  }
  // The ids of a list answer's `key` array, in order.
  std::vector<std::string> ids(const std::string& path, const std::string& key,
                               std::optional<std::string> authorization = kAsAdmin) {
    const Answer listed = call("GET", path, std::nullopt, std::move(authorization));
    EXPECT_EQ(listed.status, 200) << listed.body;
    std::vector<std::string> out;
    // Keeps the order of the answer, so a comparison with a whole vector checks the order as well
    // as the content.
    for (const auto& row : listed.json[key]) out.push_back(row["id"].get<std::string>());
    return out;
  }
  // The App's member bindings, sorted (two added in one millisecond have no order).
  std::vector<Uuid> memberships(const Uuid& app) {
    auto listed = io_.run(server::db::list_project_binding_ids(db_->pool(), app));
    EXPECT_TRUE(listed.has_value());
    // A failed read becomes an empty list, which avoids reading a value that is not there. Callers
    // have to sort the list they expect too.
    std::vector<Uuid> ids = listed ? *listed : std::vector<Uuid>{};
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  // Places `gateway` on the App's first deployment, so the App's own routes accept it.
  void serve(const server::db::ProjectRecord& app, const std::string& gateway) {
    auto deployments = io_.run(db_->list_deployments(app.id));
    // `front()` below needs at least one deployment; an App without any stops here.
    ASSERT_TRUE(deployments.has_value() && !deployments->empty());
    ASSERT_TRUE(io_.run(db_->assign_deployment_gateway(app.id, deployments->front().id, gateway)).has_value());
  }
  // A credential for demo's owner. These two write operations are enough for the GETs the tests
  // make with it as well, so no read operation is listed.
  std::string owner_writes() const {
    return credential("owner-1", {DeploymentOperation::project_write, DeploymentOperation::deployment_write});
  }

  // Both records are filled by SetUp and are left as default values if it returns early.
  server::db::ProjectRecord demo_;
  server::db::ProjectRecord other_;
};

TEST_P(BindingEndpointRoutes, TheAdminKeyCreatesWithTheDefaults) {
  const Answer empty = call("GET", "/v1/bindings");
  EXPECT_EQ(empty.status, 200);
  // The raw text is compared, which fixes the empty answer as an empty array rather than null or a
  // missing key.
  EXPECT_EQ(empty.body, R"({"bindings":[]})");
  EXPECT_EQ(call("GET", "/v1/endpoints").body, R"({"endpoints":[]})");

  const Uuid profile = add_profile(demo_.id, "support");
  // `config` is left out and `provider` is padded with blanks, so the checks below show the
  // default `{}` and the trimmed name "openclaw".
  const Answer made = call("POST", "/v1/bindings",
                           R"({"profileId":")" + profile.to_string() +
                               R"(","provider":" openclaw ","gatewayId":"gw-1","agentId":"main"})");
  ASSERT_EQ(made.status, 201) << made.body;
  EXPECT_EQ(made.json["binding"]["provider"], "openclaw");
  EXPECT_EQ(json::write_json(made.json["binding"]["config"]), "{}");

  // Slug, timeout and `enabled` are not sent, so the three values checked below are the ones the
  // Server fills in.
  const Answer created = call("POST", "/v1/endpoints",
                              R"({"name":"Support","profileId":")" + profile.to_string() + R"(","bindingId":")" +
                                  made.json["binding"]["id"].get<std::string>() + "\"}");
  ASSERT_EQ(created.status, 200) << created.body;
  EXPECT_EQ(created.json["endpoint"]["requestTimeoutMs"], 30000);
  EXPECT_EQ(created.json["endpoint"]["enabled"], true);
  EXPECT_EQ(created.json["endpoint"]["slug"], "support");
  const std::string id = created.json["endpoint"]["id"].get<std::string>();
  const Answer read = call("GET", "/v1/endpoints/" + id);
  EXPECT_EQ(read.status, 200);
  // Both sides are written out as text, so the read must return each field just as the creation
  // answered it.
  EXPECT_EQ(json::write_json(read.json["endpoint"]), json::write_json(created.json["endpoint"]));
}

TEST_P(BindingEndpointRoutes, TheOwnersCredentialWorksThroughTheAppOnly) {
  const Uuid profile = add_profile(demo_.id, "support");
  const std::string binding_id = binding(profile, "main");
  const std::string endpoint_id = endpoint(profile, binding_id, "support");
  const std::string owner = owner_writes();
  // The App's own POST further down needs this: with no deployment of demo on "gw-1" it would be
  // answered 403 instead of 201.
  serve(demo_, "gw-1");

  // Sent twice with the same credential, first to the global route and then to the App's. It is
  // refused there and accepted here, so the route makes the difference and not the body.
  const std::string binding_body =
      R"({"profileId":")" + profile.to_string() + R"(","provider":"openclaw","gatewayId":"gw-1","agentId":"ops"})";
  const std::string endpoint_body =
      R"({"name":"Other","profileId":")" + profile.to_string() + R"(","bindingId":")" + binding_id + "\"}";
  struct Route {
    std::string method;
    std::string path;
    std::optional<std::string> body;
  };
  // Covers list, create, read, change and delete for both resources. The ids exist and the bodies
  // are well formed, so 403 cannot stand for a missing row or a bad request.
  const std::vector<Route> global = {
      {"GET", "/v1/bindings", std::nullopt},
      {"POST", "/v1/bindings", binding_body},
      {"GET", "/v1/bindings/" + binding_id, std::nullopt},
      {"PATCH", "/v1/bindings/" + binding_id, "{}"},
      {"DELETE", "/v1/bindings/" + binding_id, std::nullopt},
      {"GET", "/v1/endpoints", std::nullopt},
      {"POST", "/v1/endpoints", endpoint_body},
      {"GET", "/v1/endpoints/" + endpoint_id, std::nullopt},
      {"PATCH", "/v1/endpoints/" + endpoint_id, "{}"},
      {"DELETE", "/v1/endpoints/" + endpoint_id, std::nullopt},
  };
  for (const auto& route : global) {
    SCOPED_TRACE(route.method + " " + route.path);
    const Answer refused = call(route.method, route.path, route.body, owner);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, R"({"error":{"code":"FORBIDDEN","message":"forbidden"}})");
  }
  // Read with the admin key: the refused POST added no binding and the refused DELETE removed
  // none.
  EXPECT_EQ(ids("/v1/bindings", "bindings"), std::vector<std::string>{binding_id});

  // Through the App: create, read, change and delete.
  const Answer made = call("POST", "/v1/apps/demo/bindings", binding_body, owner);
  ASSERT_EQ(made.status, 201) << made.body;
  const std::string ops = made.json["binding"]["id"].get<std::string>();
  EXPECT_EQ(call("GET", "/v1/apps/demo/bindings/" + ops, std::nullopt, owner).json["binding"]["agentId"], "ops");
  const Answer changed = call("PATCH", "/v1/apps/demo/bindings/" + ops, R"({"agentId":"ops-2"})", owner);
  EXPECT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(changed.json["binding"]["agentId"], "ops-2");

  const Answer endpoint_made =
      call("POST", "/v1/apps/demo/endpoints",
           R"({"name":"Ops","profileId":")" + profile.to_string() + R"(","bindingId":")" + ops + "\"}", owner);
  ASSERT_EQ(endpoint_made.status, 200) << endpoint_made.body;
  const std::string ops_endpoint = endpoint_made.json["endpoint"]["id"].get<std::string>();
  // The endpoint the admin key made on the global route is listed beside the owner's own, oldest
  // first.
  EXPECT_EQ(ids("/v1/apps/demo/endpoints", "endpoints", owner), (std::vector<std::string>{endpoint_id, ops_endpoint}));
  const Answer renamed = call("PATCH", "/v1/apps/demo/endpoints/" + ops_endpoint, R"({"name":"Ops 2"})", owner);
  EXPECT_EQ(renamed.status, 200) << renamed.body;
  EXPECT_EQ(renamed.json["endpoint"]["name"], "Ops 2");
  // The endpoint goes before its binding; a binding that an endpoint still points at cannot be
  // deleted and would answer 400.
  EXPECT_EQ(call("DELETE", "/v1/apps/demo/endpoints/" + ops_endpoint, std::nullopt, owner).status, 204);
  EXPECT_EQ(call("DELETE", "/v1/apps/demo/bindings/" + ops, std::nullopt, owner).status, 204);
  EXPECT_EQ(ids("/v1/apps/demo/bindings", "bindings", owner), std::vector<std::string>{binding_id});

  // Another owner's credential, and a read-only one for a change, are refused.
  const Answer stranger =
      call("GET", "/v1/apps/demo/bindings", std::nullopt, credential("owner-2", {DeploymentOperation::project_write}));
  // owner-2 holds a write operation, but on another App. The answer is 403 although demo exists
  // and has a binding.
  EXPECT_EQ(stranger.status, 403);
  // Here the owner is the right one and the operation too weak, so this 403 comes from the grant
  // alone.
  EXPECT_EQ(call("DELETE", "/v1/apps/demo/endpoints/" + endpoint_id, std::nullopt,
                 credential("owner-1", {DeploymentOperation::project_read}))
                .status,
            403);
}

TEST_P(BindingEndpointRoutes, RejectionsComeBeforeTheGuardAndTheCredentialBeforeTheSlug) {
  // One unknown slug, three callers: no credential gives 401, a bad token gives 401, the admin key
  // gives 404. If the slug were looked up first, all three would get 404.
  for (const std::string path : {"/v1/apps/nowhere/bindings", "/v1/apps/nowhere/endpoints"}) {
    SCOPED_TRACE(path);
    const Answer anonymous = call("GET", path, std::nullopt, std::nullopt);
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_EQ(anonymous.code(), "UNAUTHORIZED");
    // A token the guard refuses learns nothing of the slug; the admin key learns it is unknown.
    EXPECT_EQ(call("GET", path, std::nullopt, "Bearer not-a-credential").status, 401);
    EXPECT_EQ(call("GET", path).status, 404);
  }
  // Neither the id nor the credential is acceptable here. Getting 400 and not 401 shows that the
  // path is parsed before the guard runs.
  const Answer bad_id = call("GET", "/v1/endpoints/xyz", std::nullopt, std::nullopt);
  EXPECT_EQ(bad_id.status, 400);
  EXPECT_TRUE(bad_id.json.is_null()) << bad_id.body;  // the framework's plain text
  EXPECT_EQ(call("GET", "/v1/bindings/xyz", std::nullopt, std::nullopt).status, 400);
  // A well-formed id that belongs to no profile. It plays no part in the answers, as each body
  // below lacks a required field: `bindingId` in the first, `gatewayId` in the second.
  const std::string profile = Uuid::new_v4().to_string();
  EXPECT_EQ(call("POST", "/v1/endpoints", R"({"name":"x","profileId":")" + profile + "\"}", std::nullopt).status, 422);
  EXPECT_EQ(call("POST", "/v1/bindings", R"({"profileId":")" + profile + R"(","provider":"openclaw","agentId":"main"})",
                 std::nullopt)
                .status,
            422);
}

TEST_P(BindingEndpointRoutes, DeletionsAndTheirCascades) {
  const Uuid profile = add_profile(demo_.id, "support");
  // `used` gets an endpoint and `free` gets none; that is the one difference that decides whether
  // a binding can be deleted.
  const std::string used = binding(profile, "main");
  const std::string free = binding(profile, "ops");
  const std::string endpoint_id = endpoint(profile, used, "support");
  const Uuid used_id = *Uuid::parse(used);
  const Uuid free_id = *Uuid::parse(free);
  // Both bindings become members of both Apps, though their profile is demo's, so the cascade can
  // be seen outside the owning App too.
  for (const auto& app : {demo_.id, other_.id}) {
    ASSERT_TRUE(io_.run(db_->add_project_binding(app, used_id)).has_value());
    ASSERT_TRUE(io_.run(db_->add_project_binding(app, free_id)).has_value());
  }

  // The global and the App route must refuse alike while the endpoint points at the binding. The
  // loop can use the same binding twice because a refusal leaves it in place.
  for (const std::string& path : {"/v1/bindings/" + used, "/v1/apps/demo/bindings/" + used}) {
    SCOPED_TRACE(path);
    const Answer refused = call("DELETE", path);
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(refused.message(), "referenced resource does not exist");
  }
  // The binding, its endpoint and both memberships must survive the refusals; a delete that
  // dropped memberships before failing would show up in the last check.
  EXPECT_EQ(call("GET", "/v1/bindings/" + used).status, 200);
  EXPECT_EQ(call("GET", "/v1/endpoints/" + endpoint_id).status, 200);
  std::vector<Uuid> both{used_id, free_id};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(memberships(demo_.id), both);

  const Answer gone = call("DELETE", "/v1/endpoints/" + endpoint_id);
  EXPECT_EQ(gone.status, 204);
  EXPECT_EQ(gone.body, "");
  // Deleting again answers 404, not a second 204, so a repeated DELETE tells the caller that the
  // row was already gone.
  EXPECT_EQ(call("DELETE", "/v1/endpoints/" + endpoint_id).status, 404);
  EXPECT_EQ(call("GET", "/v1/endpoints/" + endpoint_id).status, 404);

  EXPECT_EQ(call("DELETE", "/v1/bindings/" + free).status, 204);
  EXPECT_EQ(call("DELETE", "/v1/bindings/" + free).status, 404);
  // Deleting `free` took its membership out of both Apps and left that of `used` alone.
  EXPECT_EQ(memberships(demo_.id), std::vector<Uuid>{used_id});
  EXPECT_EQ(memberships(other_.id), std::vector<Uuid>{used_id});
}

TEST_P(BindingEndpointRoutes, AppSetsSeeAndTouchOnlyTheAppsUnarchivedProfiles) {
  // Creation order matters: the lists are expected oldest first, so moving these lines, or the
  // bindings and endpoints after them, changes the vectors compared below.
  const Uuid first = add_profile(demo_.id, "first");
  const Uuid archived = add_profile(demo_.id, "archived");
  const Uuid foreign = add_profile(other_.id, "foreign");
  const Uuid second = add_profile(demo_.id, "second");
  const std::string a = binding(first, "agent-a");
  const std::string x = binding(archived, "agent-x");
  const std::string f = binding(foreign, "agent-f");
  const std::string b = binding(second, "agent-b");
  // `moved` starts as the App's and its profile is then made the other App's: an endpoint of the
  // App that points at it is listed but cannot be reached through the App.
  const std::string moved = binding(second, "moved");
  const std::string ea = endpoint(first, a, "end-a");
  const std::string ex = endpoint(archived, x, "end-x");
  const std::string ef = endpoint(foreign, f, "end-f");
  const std::string em = endpoint(second, moved, "end-m");
  // Archived after its binding and endpoint were made, so both rows still exist and it is the
  // App's lists that must leave them out.
  archive(archived);
  // Changes the binding's row alone. Its endpoint keeps profile `second`, so afterwards the
  // endpoint's profile is demo's while its binding's profile is the other App's.
  static constexpr sql::Statement move{"UPDATE agent_bindings SET profile_id = $1 WHERE id = $2",
                                       "UPDATE agent_bindings SET profile_id = $1 WHERE id = $2"};
  ASSERT_TRUE(io_.run(server::db::execute(db_->pool(), move, foreign, *Uuid::parse(moved))).has_value());
  // Membership plays no part: a member binding of another App's profile stays out.
  ASSERT_TRUE(io_.run(db_->add_project_binding(demo_.id, *Uuid::parse(f))).has_value());

  // Of the five bindings, `x` drops out for its archived profile, and `f` and `moved` for
  // belonging to the other App's profile, which leaves `a` and `b`.
  EXPECT_EQ(ids("/v1/apps/demo/bindings", "bindings"), (std::vector<std::string>{a, b}));
  EXPECT_EQ(ids("/v1/apps/demo/endpoints", "endpoints"), (std::vector<std::string>{ea, em}));
  EXPECT_EQ(ids("/v1/apps/other/bindings", "bindings"), (std::vector<std::string>{f, moved}));
  EXPECT_EQ(ids("/v1/bindings", "bindings").size(), 5u);
  EXPECT_EQ(ids("/v1/endpoints", "endpoints"), (std::vector<std::string>{ea, ex, ef, em}));

  struct Case {
    std::string method;
    std::string path;
    std::optional<std::string> body;
  };
  // The answer is 404 and not 403, so it does not give away that the row exists. The PATCH bodies
  // hold only blanks, which a field rule would refuse with 400; 404 shows that the lookup comes
  // first.
  const std::vector<Case> hidden = {
      {"GET", "/v1/apps/demo/bindings/" + x, std::nullopt},
      {"GET", "/v1/apps/demo/bindings/" + f, std::nullopt},
      {"PATCH", "/v1/apps/demo/bindings/" + f, R"({"agentId":"  "})"},
      {"DELETE", "/v1/apps/demo/bindings/" + f, std::nullopt},
      {"GET", "/v1/apps/demo/endpoints/" + em, std::nullopt},
      {"PATCH", "/v1/apps/demo/endpoints/" + em, R"({"name":"  "})"},
      {"DELETE", "/v1/apps/demo/endpoints/" + em, std::nullopt},
      {"DELETE", "/v1/apps/demo/endpoints/" + ef, std::nullopt},
  };
  for (const auto& c : hidden) {
    SCOPED_TRACE(c.method + " " + c.path);
    const Answer answer = call(c.method, c.path, c.body);
    EXPECT_EQ(answer.status, 404) << answer.body;
    EXPECT_EQ(answer.code(), "NOT_FOUND");
  }
  // The DELETEs above were refused, so both rows can still be read through the global set.
  EXPECT_EQ(call("GET", "/v1/endpoints/" + em).status, 200);
  EXPECT_EQ(call("GET", "/v1/bindings/" + f).status, 200);

  // A body naming another App's or an archived profile is NotFound through the App before any field
  // rule, and reaches the field rules on the global route.
  for (const Uuid& profile : {foreign, archived}) {
    const std::string endpoint_body =
        R"({"name":"   ","profileId":")" + profile.to_string() + R"(","bindingId":")" + a + "\"}";
    EXPECT_EQ(call("POST", "/v1/apps/demo/endpoints", endpoint_body).status, 404);
    const Answer global = call("POST", "/v1/endpoints", endpoint_body);
    EXPECT_EQ(global.status, 400);
    EXPECT_EQ(global.message(), "invalid name");
    // "oc" breaks the length rule on provider. The App route must answer 404 before reaching it,
    // while the global route gets as far as the rule.
    const std::string binding_body =
        R"({"profileId":")" + profile.to_string() + R"(","provider":"oc","gatewayId":"gw-1","agentId":"agent-n"})";
    EXPECT_EQ(call("POST", "/v1/apps/demo/bindings", binding_body).status, 404);
    EXPECT_EQ(call("POST", "/v1/bindings", binding_body).message(), "invalid provider length");
  }
  // The global route takes an archived profile when the body passes the rules.
  EXPECT_EQ(call("POST", "/v1/bindings",
                 R"({"profileId":")" + archived.to_string() +
                     R"(","provider":"openclaw","gatewayId":"gw-1","agentId":"agent-y"})")
                .status,
            201);
  // An App binding of the App's profile but of another profile than the endpoint's: NotFound first.
  EXPECT_EQ(call("POST", "/v1/apps/demo/endpoints",
                 R"({"name":"n","profileId":")" + first.to_string() + R"(","bindingId":")" + f + "\"}")
                .status,
            404);
  // None of the refused creations left an endpoint behind.
  EXPECT_EQ(ids("/v1/apps/demo/endpoints", "endpoints"), (std::vector<std::string>{ea, em}));

  // A change of `enabled` alone goes through on the App's own endpoint.
  const Answer disabled = call("PATCH", "/v1/apps/demo/endpoints/" + ea, R"({"enabled":false})");
  EXPECT_EQ(disabled.status, 200) << disabled.body;
  EXPECT_EQ(disabled.json["endpoint"]["enabled"], false);
  // A global PATCH breaking a rule answers the rule even for an unknown id.
  const Answer rule = call("PATCH", "/v1/bindings/" + Uuid::new_v4().to_string(), R"({"agentId":"x y"})");
  EXPECT_EQ(rule.status, 400);
  EXPECT_EQ(rule.message(), "invalid agent id characters");
  // The same request with a valid agent id gets past the rules and only then finds that the
  // binding is unknown.
  EXPECT_EQ(call("PATCH", "/v1/bindings/" + Uuid::new_v4().to_string(), R"({"agentId":"fine"})").status, 404);
}

TEST_P(BindingEndpointRoutes, AnAppBindingsGatewayMustServeTheApp) {
  const Uuid profile = add_profile(demo_.id, "support");
  serve(demo_, "gw-assigned");
  const auto body = [&](const std::string& gateway, const std::string& agent) {
    return R"({"profileId":")" + profile.to_string() + R"(","provider":"openclaw","gatewayId":")" + gateway +
           R"(","agentId":")" + agent + "\"}";
  };
  // The blanks around the gateway id do not hide it: the App has "gw-assigned" alone, so the
  // stranger is refused with or without them.
  const Answer refused = call("POST", "/v1/apps/demo/bindings", body(" gw-stranger ", "main"));
  EXPECT_EQ(refused.status, 403) << refused.body;
  EXPECT_EQ(refused.code(), "FORBIDDEN");
  // The check comes before the write; a refused creation stores no binding, as the global list
  // shows.
  EXPECT_TRUE(ids("/v1/bindings", "bindings").empty());

  const Answer served = call("POST", "/v1/apps/demo/bindings", body(" gw-assigned ", "main"));
  EXPECT_EQ(served.status, 201) << served.body;
  // The id is trimmed before it is compared and stored: " gw-assigned " matches the deployment's
  // "gw-assigned" and is kept without the blanks.
  EXPECT_EQ(served.json["binding"]["gatewayId"], "gw-assigned");
  const std::string id = served.json["binding"]["id"].get<std::string>();
  // A change goes through the same check as a creation. Without it, a binding made on a served
  // gateway could be moved to one the App does not have.
  const Answer moved = call("PATCH", "/v1/apps/demo/bindings/" + id, R"({"gatewayId":"gw-stranger"})");
  EXPECT_EQ(moved.status, 403) << moved.body;
  EXPECT_EQ(call("GET", "/v1/bindings/" + id).json["binding"]["gatewayId"], "gw-assigned");
  // The rules still come first; the global set checks no gateway.
  EXPECT_EQ(call("POST", "/v1/apps/demo/bindings", body("gw stranger", "agent-x")).message(),
            "invalid agent gateway id characters");
  // This is the very body the App route refused at the start of the test.
  EXPECT_EQ(call("POST", "/v1/bindings", body(" gw-stranger ", "main")).status, 201);
}

// Each TEST_P above runs once per dialect, with the dialect's name in the test's name.
INSTANTIATE_TEST_SUITE_P(Dialects, BindingEndpointRoutes,
                         ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace binding_endpoint_routes_test
}  // namespace wexo::cli
