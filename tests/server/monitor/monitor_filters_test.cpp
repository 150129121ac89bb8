// Monitor events cut down to a connection's scope, on both dialects: which gateways a scope reaches
// (the Apps they serve), which of their agents it sees (the App's profiles), and telemetry by slug.
#include "server/monitor/monitor_filters.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/db/profile_rows.hpp"
#include "server/monitor/monitor_watch_set.hpp"
#include "tests/server/db/database_fixture.hpp"
#include "tests/support/json_text.hpp"

namespace wexo::server {
namespace monitor_filters_test {

using control::MonitorGatewayConnected;
using control::MonitorGatewayDisconnected;
using control::MonitorGatewayEnrolled;
using control::MonitorRuntimeTelemetry;
using control::ServerMonitorEvent;
using protocol::AgentDescriptor;
using wexo::testing::json_text;

// Without a provider key the metadata member is left out, not set to null, since an agent lacking
// it is matched by its id alone.
AgentDescriptor agent(std::string id, std::optional<std::string> provider_key = std::nullopt) {
  Json metadata = Json::object();
  if (provider_key) metadata["providerKey"] = *provider_key;
  return {std::move(id), "Agent", std::move(metadata)};
}

// Keeps the order of the list, so comparisons made with it also fix the order in which a filter
// returns agents.
std::vector<std::string> ids(const std::vector<AgentDescriptor>& agents) {
  std::vector<std::string> out;
  for (const auto& a : agents) out.push_back(a.id);
  return out;
}

// Makes a new shared object on each call, so comparing raw pointers later tells an event that was
// passed on from one that was rebuilt.
MonitorEventRef shared(ServerMonitorEvent event) {
  return std::make_shared<const ServerMonitorEvent>(std::move(event));
}

// The batch's project_id is given a slug here, not the record's Uuid, and that is what the scope's
// slugs are matched against. It has to be filled in before sharing, as the shared event is const.
MonitorEventRef telemetry_for(std::string gateway_id, std::string project_slug) {
  MonitorRuntimeTelemetry event{std::move(gateway_id), {}};
  event.batch.project_id = std::move(project_slug);
  return shared(std::move(event));
}

// Puts Apps and profiles into the fixture's database and wraps the filters under test. The scope
// goes in by pointer because null has a meaning of its own: no scope, so nothing is cut.
class MonitorFilters : public wexo::testing::DatabaseFixture {
 protected:
  db::ProjectRecord app(std::string slug, std::string gateway_id) {
    db::NewProject project{
        .id = Uuid::new_v4(), .slug = std::move(slug), .name = "App", .gateway_id = std::move(gateway_id)};
    auto created = run(db().create_project(std::move(project)));
    // GoogleTest's ASSERT macros need a function returning void, so a failure is only recorded
    // here and an empty record is returned.
    EXPECT_TRUE(created.has_value()) << created.error().debug();
    return created ? std::move(created).value() : db::ProjectRecord{};
  }
  // A profile whose first version (then active) has these capabilities and source.
  Uuid profile(const db::ProjectRecord& app, std::string slug,
               std::vector<db::ProfileCapabilityDraft> capabilities = {}, Json source = Json::object()) {
    const Uuid id = Uuid::new_v4();
    // The profile must exist before its version, which refers to it by id. The slug doubles as the
    // name.
    auto created = run(db().create_profile(id, app.id, slug, slug, std::nullopt));
    EXPECT_TRUE(created.has_value()) << created.error().debug();
    db::NewProfileVersion version;
    version.source = std::move(source);
    version.capabilities = std::move(capabilities);
    auto stored = run(db().create_profile_version(id, version));
    EXPECT_TRUE(stored.has_value()) << stored.error().debug();
    return id;
  }
  // Provider key and resource id form the pair that agents are matched against. With no resource
  // id, the version's source is asked for one.
  static db::ProfileCapabilityDraft chat(std::string provider_key, std::optional<std::string> resource_id) {
    return {.kind = "chat",
            .provider_type = "openclaw",
            .provider_key = std::move(provider_key),
            .resource_id = std::move(resource_id)};
  }
  // Takes ids and slugs from the same records so that the two sets describe the same Apps.
  // Telemetry is matched by slug, other events through the database.
  static MonitorScope scope_of(std::initializer_list<const db::ProjectRecord*> apps) {
    MonitorScope scope;
    for (const auto* a : apps) {
      scope.project_ids.insert(a->id);
      scope.project_slugs.insert(a->slug);
    }
    return scope;
  }

  // Two results must be kept apart: nullopt means the gateway itself is hidden, an empty list
  // means it is visible with no agent to show.
  std::optional<std::vector<AgentDescriptor>> agents_of(const MonitorScope* scope, std::string gateway,
                                                        const std::vector<AgentDescriptor>& agents) {
    return run(filter_gateway_agents(scope, db(), std::move(gateway), agents));
  }
  // nullopt means that the event is dropped for this connection.
  std::optional<MonitorEventRef> filtered(const MonitorScope* scope, MonitorEventRef event) {
    return run(filter_monitor_event(scope, db(), std::move(event)));
  }
  control::MonitorSnapshot snapshot(const MonitorScope* scope, control::MonitorSnapshot all) {
    return run(filter_monitor_snapshot(scope, db(), std::move(all)));
  }
};

TEST_P(MonitorFilters, AGatewayServingNoneOfTheScopesAppsIsNeverSeen) {
  const db::ProjectRecord alpha = app("alpha", "gw-alpha");
  // This gateway serves an App outside the scope, while gw-nobody serves none; both must be
  // treated alike.
  app("beta", "gw-beta");
  const MonitorScope scope = scope_of({&alpha});
  const std::vector<AgentDescriptor> agents = {agent("helper")};

  for (const auto& event :
       {shared(MonitorGatewayConnected{"gw-beta", agents}), shared(MonitorGatewayEnrolled{"gw-beta", Uuid::new_v4()}),
        shared(MonitorGatewayDisconnected{"gw-beta"}), shared(MonitorGatewayDisconnected{"gw-nobody"})}) {
    EXPECT_EQ(filtered(&scope, event), std::nullopt) << control::encode_server_monitor_event(*event);
  }
  EXPECT_FALSE(run(gateway_in_scope(&scope, db(), "gw-beta")));
  EXPECT_TRUE(run(gateway_in_scope(&scope, db(), "gw-alpha")));

  // The App has no profile: its gateway is listed, with no agent.
  const auto connected = filtered(&scope, shared(MonitorGatewayConnected{"gw-alpha", agents}));
  ASSERT_TRUE(connected.has_value());
  // The first star opens the optional, the second the shared pointer.
  EXPECT_EQ(control::encode_server_monitor_event(**connected),
            R"({"type":"gatewayConnected","gateway_id":"gw-alpha","agents":[]})");
  // These events carry no agent list, so there is nothing to cut and the same object goes on. The
  // connected event above had to be rebuilt, because its list changed and the shared event is
  // const.
  for (const auto& event :
       {shared(MonitorGatewayEnrolled{"gw-alpha", Uuid::new_v4()}), shared(MonitorGatewayDisconnected{"gw-alpha"})}) {
    const auto passed = filtered(&scope, event);
    ASSERT_TRUE(passed.has_value());
    EXPECT_EQ(passed->get(), event.get()) << "passed unchanged, not copied";
  }

  const auto seen = snapshot(&scope, {{{"gw-alpha", agents}, {"gw-beta", agents}, {"gw-nobody", agents}}});
  ASSERT_EQ(seen.gateways.size(), 1u);
  EXPECT_EQ(seen.gateways[0].gateway_id, "gw-alpha");
  EXPECT_TRUE(seen.gateways[0].agents.empty());
  // A snapshot event passes through the same filter.
  const auto as_event = filtered(&scope, shared(control::MonitorSnapshot{{{"gw-beta", agents}}}));
  // A snapshot is not dropped when its gateways are: it goes out with an empty list, whereas a
  // single event about a hidden gateway is withheld.
  ASSERT_TRUE(as_event.has_value());
  EXPECT_EQ(control::encode_server_monitor_event(**as_event), R"({"type":"snapshot","gateways":[]})");

  // An empty scope sees no gateway at all.
  const MonitorScope nothing;
  EXPECT_EQ(filtered(&nothing, shared(MonitorGatewayConnected{"gw-alpha", agents})), std::nullopt);
  EXPECT_TRUE(snapshot(&nothing, {{{"gw-alpha", agents}}}).gateways.empty());
}

// As soon as an App's active versions name a resource id, agents are picked by pairs of provider
// key and resource id. The pairs here are (lab, agent-1) and (lab2, agent-2); the helper profile
// adds none.
TEST_P(MonitorFilters, ResourceIdsOfActiveVersionsPickTheAgents) {
  const db::ProjectRecord alpha = app("alpha", "gw-1");
  // A capability's own resource id; a null one falls back to the source's "resourceId"; a null one
  // without it names nothing.
  profile(alpha, "writer", {chat("lab", "agent-1")});
  profile(alpha, "reviewer", {chat("lab2", std::nullopt)}, json_text(R"({"resourceId":"agent-2"})"));
  profile(alpha, "helper", {chat("lab3", std::nullopt)});
  // An archived profile's agents are not watched.
  const Uuid archived = profile(alpha, "old", {chat("lab", "agent-old")});
  ASSERT_TRUE(run(db().archive_profile(archived)).has_value());
  const MonitorScope scope = scope_of({&alpha});

  const std::vector<AgentDescriptor> agents = {
      agent("agent-2", "lab2"),   // matches (resource id and provider key)
      agent("agent-1"),           // matches: no provider key, any pair with its id
      agent("agent-1", "other"),  // provider key differs
      agent("helper"),            // a profile slug, not used when resource ids exist
      agent("agent-old"),         // archived profile
      agent("Agent-1"),           // case-sensitive
      agent("agent-2", "lab"),    // the pair (lab, agent-2) does not exist
  };
  const auto shown = agents_of(&scope, "gw-1", agents);
  ASSERT_TRUE(shown.has_value());
  // The order is that of the incoming list: agent-2 comes first although the profile for agent-1
  // was created first.
  EXPECT_EQ(ids(*shown), (std::vector<std::string>{"agent-2", "agent-1"}));

  // A non-string providerKey counts as none.
  AgentDescriptor numeric = agent("agent-1");
  // Were the 5 taken as a key, it would differ from lab and hide the agent. Ignored, it leaves the
  // id to match alone.
  numeric.metadata["providerKey"] = 5;
  const auto with_number = agents_of(&scope, "gw-1", {numeric});
  ASSERT_TRUE(with_number.has_value());
  EXPECT_EQ(with_number->size(), 1u);

  // The matching rule on its own, without a database. Provider keys are compared exactly, so Lab
  // is not lab.
  MonitorWatchSet set;
  EXPECT_FALSE(set.matches_agent(agent("agent-1"))) << "an empty set matches nothing";
  set.pairs = {{"lab", "agent-1"}};
  EXPECT_TRUE(set.matches_agent(agent("agent-1", "lab")));
  EXPECT_FALSE(set.matches_agent(agent("agent-1", "Lab")));
}

// With no resource id in the App, the slugs of its profiles serve as the agent ids to watch. The
// chat capability of writer does not prevent this, since neither it nor its source names a
// resource.
TEST_P(MonitorFilters, AnAppWithoutResourceIdsShowsTheAgentsNamedLikeItsProfiles) {
  const db::ProjectRecord alpha = app("alpha", "gw-1");
  profile(alpha, "helper");
  profile(alpha, "writer", {chat("lab", std::nullopt)}, json_text(R"({"other":"x"})"));
  const Uuid archived = profile(alpha, "old");
  ASSERT_TRUE(run(db().archive_profile(archived)).has_value());
  const MonitorScope scope = scope_of({&alpha});
  // writer is shown whatever its provider key says, as no pair is involved. old is left out
  // because its profile is archived.
  const auto shown =
      agents_of(&scope, "gw-1", {agent("old"), agent("writer", "anything"), agent("x"), agent("helper")});
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(ids(*shown), (std::vector<std::string>{"writer", "helper"}));

  // Two Apps of the scope on one gateway: what either watches.
  const db::ProjectRecord beta = app("beta", "gw-1");
  // The choice between pairs and slugs is made for each App, not for the whole scope. beta names a
  // resource, so agent-9 shows and its slug coder does not; alpha names none, so helper still
  // shows by slug.
  profile(beta, "coder", {chat("lab", "agent-9")});
  const MonitorScope both = scope_of({&alpha, &beta});
  const auto shown_both = agents_of(&both, "gw-1", {agent("agent-9"), agent("helper"), agent("coder")});
  ASSERT_TRUE(shown_both.has_value());
  EXPECT_EQ(ids(*shown_both), (std::vector<std::string>{"agent-9", "helper"}));
}

TEST_P(MonitorFilters, TelemetryPassesBySlugWithoutTheDatabase) {
  // The App and the scope have to be set up before the table is renamed, since creating the App
  // needs it.
  const db::ProjectRecord alpha = app("alpha", "gw-1");
  const MonitorScope scope = scope_of({&alpha});
  // With the App table gone every read would fail: telemetry does not read.
  exec(sql::Statement::both("ALTER TABLE projects RENAME TO projects_gone"));
  // The gateway named here serves no App, yet the event passes: for telemetry the slug alone
  // counts.
  const auto mine = telemetry_for("gw-not-connected", "alpha");
  const auto passed = filtered(&scope, mine);
  ASSERT_TRUE(passed.has_value());
  EXPECT_EQ(passed->get(), mine.get());
  // Slugs are compared with their case, so Alpha is not alpha.
  EXPECT_EQ(filtered(&scope, telemetry_for("gw-1", "Alpha")), std::nullopt);
  EXPECT_EQ(filtered(&scope, telemetry_for("gw-1", "beta")), std::nullopt);
  const MonitorScope nothing;
  EXPECT_EQ(filtered(&nothing, telemetry_for("gw-1", "alpha")), std::nullopt);
}

// A null scope is the opposite of an empty one: null lets everything through, while an empty scope
// sees no gateway and no telemetry.
TEST_P(MonitorFilters, WithoutAScopeEverythingPassesUnchanged) {
  // Nothing in the database serves these gateways; without a scope that does not matter.
  const std::vector<AgentDescriptor> agents = {agent("a"), agent("b", "k")};
  for (const auto& event :
       {shared(MonitorGatewayConnected{"gw-x", agents}), shared(MonitorGatewayEnrolled{"gw-x", Uuid::new_v4()}),
        shared(MonitorGatewayDisconnected{"gw-x"}), telemetry_for("gw-x", "any"),
        shared(control::MonitorSnapshot{{{"gw-x", agents}}})}) {
    // Covers each event type used in these tests, snapshots included. The pointer check below
    // shows that they are passed on and not copied.
    const auto passed = filtered(nullptr, event);
    ASSERT_TRUE(passed.has_value());
    EXPECT_EQ(passed->get(), event.get());
  }
  EXPECT_EQ(ids(agents_of(nullptr, "gw-x", agents).value()), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(snapshot(nullptr, {{{"gw-x", agents}}}).gateways.size(), 1u);
  EXPECT_TRUE(run(gateway_in_scope(nullptr, db(), "gw-x")));
}

// A failed read counts as "not visible" and does not surface as an error. The two renames build on
// each other, so the order of the steps matters: first the profiles become unreadable, then the
// Apps as well.
TEST_P(MonitorFilters, AFailingReadHidesTheGatewayAndTheSnapshotStillGoesOut) {
  const db::ProjectRecord alpha = app("alpha", "gw-1");
  profile(alpha, "helper", {chat("lab", "agent-1")});
  const MonitorScope scope = scope_of({&alpha});
  const std::vector<AgentDescriptor> agents = {agent("agent-1")};
  // Shows that the gateway is visible to begin with, so its absence below comes from the failed
  // read and not from the setup.
  ASSERT_EQ(snapshot(&scope, {{{"gw-1", agents}}}).gateways.size(), 1u);

  // The profile read fails: the gateway is hidden though it serves the App.
  exec(sql::Statement::both("ALTER TABLE agent_profile_capabilities RENAME TO capabilities_gone"));
  // The result is nullopt and not an empty list: unreadable profiles must not look like a gateway
  // without agents.
  EXPECT_EQ(agents_of(&scope, "gw-1", agents), std::nullopt);
  EXPECT_EQ(filtered(&scope, shared(MonitorGatewayConnected{"gw-1", agents})), std::nullopt);
  EXPECT_TRUE(snapshot(&scope, {{{"gw-1", agents}}}).gateways.empty());
  // Whether a gateway is in scope does not depend on the profiles, so this still succeeds while
  // the agent list cannot be read.
  EXPECT_TRUE(run(gateway_in_scope(&scope, db(), "gw-1")));

  // The gateway read fails: no gateway event passes.
  exec(sql::Statement::both("ALTER TABLE projects RENAME TO projects_gone"));
  // False now covers both "serves no App of the scope" and "could not be read"; the caller cannot
  // tell them apart.
  EXPECT_FALSE(run(gateway_in_scope(&scope, db(), "gw-1")));
  EXPECT_EQ(filtered(&scope, shared(MonitorGatewayDisconnected{"gw-1"})), std::nullopt);
  EXPECT_EQ(filtered(&scope, shared(MonitorGatewayEnrolled{"gw-1", Uuid::new_v4()})), std::nullopt);
  EXPECT_TRUE(snapshot(&scope, {{{"gw-1", agents}}}).gateways.empty());
}

// TEST_P only defines the tests; this line creates the runs, one set for each dialect.
WEXO_INSTANTIATE_DIALECTS(MonitorFilters);

}  // namespace monitor_filters_test
}  // namespace wexo::server
