// Database::resolve_endpoint on both dialects: what a `model` text names within one App, or within
// every enabled App.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <tuple>

#include <fmt/format.h>

#include "common/json/reader.hpp"
#include "server/db/binding_rows.hpp"
#include "server/db/database.hpp"
#include "tests/server/db/database_fixture.hpp"

namespace wexo::server::db {
namespace endpoint_resolution_test {

class EndpointResolution : public wexo::testing::DatabaseFixture {
 protected:
  // An endpoint of `profile` on a new binding of it to `agent_id` on `gateway_id`, created at `t`
  // milliseconds; the binding is listed for every App of `apps`.
  Uuid add_endpoint(const Uuid& profile, std::string slug, std::int64_t t, std::vector<Uuid> apps, std::string agent_id,
                    std::string gateway_id = "gw-1", bool enabled = true, std::optional<Uuid> id = std::nullopt) {
    static constexpr sql::Statement q = sql::Statement::both(
        "INSERT INTO agent_endpoints (id, slug, name, profile_id, binding_id, enabled, request_timeout_ms, "
        "created_at, updated_at) VALUES ($1, $2, 'Endpoint', $3, $4, $5, 45000, $6, $6)");
    const Uuid binding = add_binding(profile, std::move(agent_id), std::move(gateway_id));
    for (const Uuid& app : apps) {
      auto listed = run(db().add_project_binding(app, binding));
      EXPECT_TRUE(listed.has_value()) << listed.error().debug();
    }
    const Uuid endpoint = id.value_or(Uuid::new_v4());
    exec(q, endpoint, slug, profile, binding, enabled, from_unix_ms(1'700'000'000'000 + t));
    return endpoint;
  }
};

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

TEST_P(EndpointResolution, ModelTextsResolveByRankThenAge) {
  const Uuid app = add_project("app").id;
  const Uuid other = add_project("other").id;
  const Uuid off = add_project("off").id;

  // "shared" is A's slug and B's profile slug; B is older.
  const Uuid profile_b = add_profile(app, "shared");
  const Uuid b = add_endpoint(profile_b, "bravo", 1, {app}, "agent-b");
  const Uuid a = add_endpoint(add_profile(app, "alpha"), "shared", 2, {app}, "agent-a");
  // Two endpoints of one profile.
  const Uuid profile_c = add_profile(app, "charlie");
  const Uuid c_old = add_endpoint(profile_c, "charlie-one", 3, {app}, "agent-c1");
  const Uuid c_new = add_endpoint(profile_c, "charlie-two", 4, {app}, "agent-c2");
  // A disabled endpoint, and an enabled one whose profile slug is the disabled one's slug.
  add_endpoint(add_profile(app, "dprof"), "delta", 5, {app}, "agent-d", "gw-1", false);
  const Uuid e = add_endpoint(add_profile(app, "delta"), "echo", 6, {app}, "agent-e");
  // One agent id on two gateways.
  const Uuid f_old = add_endpoint(add_profile(app, "fprof"), "foxtrot-one", 7, {app}, "agent-f", "gw-1");
  add_endpoint(add_profile(app, "fprof-two"), "foxtrot-two", 8, {app}, "agent-f", "gw-2");
  // G's id is H's profile slug; H is older.
  const Uuid g_id = Uuid::new_v4();
  const Uuid h = add_endpoint(add_profile(app, g_id.to_string()), "hotel", 9, {app}, "agent-h");
  const Uuid g = add_endpoint(add_profile(app, "gprof"), "golf", 10, {app}, "agent-g", "gw-1", true, g_id);
  // A binding of one of the App's profiles that is not listed for the App.
  add_endpoint(add_profile(app, "iprof"), "india", 11, {}, "agent-i");
  // Listed for two Apps.
  const Uuid j = add_endpoint(add_profile(app, "jprof"), "juliet", 12, {app, other}, "agent-j");
  // "lima" is the slug of an endpoint listed only for the other App, and a profile slug here.
  add_endpoint(add_profile(other, "other-lima"), "lima", 14, {other}, "agent-l1");
  const Uuid l = add_endpoint(add_profile(app, "lima"), "lima-here", 15, {app}, "agent-l2");
  // N's id is O's slug; N is older.
  const Uuid n_id = Uuid::new_v4();
  add_endpoint(add_profile(app, "nprof"), "november", 16, {app}, "agent-n", "gw-1", true, n_id);
  const Uuid o = add_endpoint(add_profile(app, "oprof"), n_id.to_string(), 17, {app}, "agent-o");
  // P's id is Q's agent id; P is older.
  const Uuid p_id = Uuid::new_v4();
  const Uuid p = add_endpoint(add_profile(app, "pprof"), "papa", 18, {app}, "agent-p", "gw-1", true, p_id);
  const Uuid q = add_endpoint(add_profile(app, "qprof"), "quebec", 19, {app}, p_id.to_string());
  // Listed only for an App that will be disabled.
  const Uuid k = add_endpoint(add_profile(off, "kprof"), "kilo", 13, {off}, "agent-k");
  exec(sql::Statement::both("UPDATE projects SET enabled = $2 WHERE id = $1"), off, false);

  struct Case {
    std::string model;
    Uuid project;
    std::optional<Uuid> expected;  // none: NotFound
    // PostgreSQL's answer where it differs: it reads only the id's lowercase hyphenated form, and a
    // match by id ranks below one by profile slug or agent id.
    std::optional<std::optional<Uuid>> on_postgres = std::nullopt;
  };
  const std::optional<Uuid> none;
  const std::string c_new_id = c_new.to_string();
  const std::vector<Case> cases = {
      {"shared", app, a},
      {"bravo", app, b},
      {"charlie", app, c_old},
      {"charlie-two", app, c_new},
      {c_new_id, app, c_new},
      {upper(c_new_id), app, c_new, none},
      {"{" + c_new_id + "}", app, c_new, none},
      {"urn:uuid:" + c_new_id, app, c_new, none},
      {c_new.to_simple_string(), app, c_new, none},
      {upper(c_new.to_simple_string()), app, c_new, none},
      {"delta", app, e},
      {"agent-d", app, std::nullopt},
      {"agent-e", app, e},
      {"agent-f", app, f_old},
      {g_id.to_string(), app, g, h},
      {"golf", app, g},
      {p_id.to_string(), app, p, q},
      {upper(p_id.to_string()), app, p, none},
      {"india", app, std::nullopt},
      {"juliet", app, j},
      {"juliet", other, j},
      {"lima", app, l},
      {"lima-here", other, std::nullopt},
      {"bravo", other, std::nullopt},
      {"kilo", off, std::nullopt},
      {"kprof", off, std::nullopt},
      {k.to_string(), off, std::nullopt},
      {c_new_id, other, std::nullopt},
      {n_id.to_string(), app, o},
      {upper(n_id.to_string()), app, n_id, none},
      {"Shared", app, std::nullopt},
      {" shared", app, std::nullopt},
      {"", app, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("model: " + c.model);
    auto target = run(db().resolve_endpoint(c.project, c.model));
    const std::optional<Uuid> expected =
        dialect() == sql::Dialect::postgres && c.on_postgres ? *c.on_postgres : c.expected;
    if (!expected) {
      ASSERT_FALSE(target.has_value()) << target->endpoint_slug;
      EXPECT_EQ(target.error().kind(), ApiError::Kind::NotFound);
      EXPECT_EQ(target.error().body_message(), "resource not found");
      continue;
    }
    ASSERT_TRUE(target.has_value()) << target.error().debug();
    EXPECT_EQ(target->endpoint_id, *expected) << target->endpoint_slug;
  }
}

// Within a kind that ranks by age, equally old endpoints go by id, across profiles (or bindings) of
// the model text as well as within one; older ones that are disabled or not listed are passed over.
TEST_P(EndpointResolution, EquallyOldEndpointsGoByTheLowestId) {
  const Uuid app = add_project("app").id;
  const Uuid other = add_project("other").id;
  auto id = [](int n) { return *Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012}", n)); };

  // One profile: an older disabled endpoint, an older one not listed, then two of one age.
  const Uuid tie = add_profile(app, "tie");
  add_endpoint(tie, "tie-disabled", 1, {app}, "agent-t1", "gw-1", false, id(1));
  add_endpoint(tie, "tie-unlisted", 1, {}, "agent-t2", "gw-1", true, id(2));
  add_endpoint(tie, "tie-high", 3, {app}, "agent-t3", "gw-1", true, id(32));
  add_endpoint(tie, "tie-low", 3, {app}, "agent-t4", "gw-1", true, id(31));
  // "twin" is a profile slug of both Apps; the other App's binding is listed here too.
  add_endpoint(add_profile(app, "twin"), "twin-here", 5, {app}, "agent-w1", "gw-1", true, id(52));
  add_endpoint(add_profile(other, "twin"), "twin-there", 5, {app, other}, "agent-w2", "gw-1", true, id(51));
  // "elder": the other App's profile has the older endpoint, whatever the ids.
  add_endpoint(add_profile(app, "elder"), "elder-here", 7, {app}, "agent-e1", "gw-1", true, id(61));
  add_endpoint(add_profile(other, "elder"), "elder-there", 6, {app}, "agent-e2", "gw-1", true, id(62));
  // One agent id on four gateways: older ones disabled or not listed, two of one age.
  const Uuid agents = add_profile(app, "agents");
  add_endpoint(agents, "agent-disabled", 1, {app}, "agent-x", "gw-1", false, id(71));
  add_endpoint(agents, "agent-unlisted", 1, {other}, "agent-x", "gw-2", true, id(72));
  add_endpoint(agents, "agent-high", 8, {app}, "agent-x", "gw-3", true, id(82));
  add_endpoint(add_profile(app, "agents-two"), "agent-low", 8, {app}, "agent-x", "gw-4", true, id(81));

  const std::vector<std::tuple<std::string, Uuid, std::optional<Uuid>>> cases = {
      {"tie", app, id(31)},           {"twin", app, id(51)},    {"twin", other, id(51)},    {"elder", app, id(62)},
      {"elder", other, std::nullopt}, {"agent-x", app, id(81)}, {"agent-x", other, id(72)},
  };
  for (const auto& [model, project, expected] : cases) {
    SCOPED_TRACE("model: " + model);
    auto target = run(db().resolve_endpoint(project, model));
    if (!expected) {
      EXPECT_FALSE(target.has_value()) << target->endpoint_slug;
      continue;
    }
    ASSERT_TRUE(target.has_value()) << target.error().debug();
    EXPECT_EQ(target->endpoint_id, *expected) << target->endpoint_slug;
  }
}

// Without an App (the admin key's road) the same kinds rank alike, among the endpoints that some
// enabled App lists: never one no App lists, or one only a disabled App lists.
TEST_P(EndpointResolution, WithoutAnAppEveryEnabledAppsEndpointsAreSeen) {
  const Uuid app = add_project("app").id;
  const Uuid other = add_project("other").id;
  const Uuid off = add_project("off").id;
  // "shared" is A's slug (in the other App) and B's profile slug; B is older.
  const Uuid b = add_endpoint(add_profile(app, "shared"), "bravo", 1, {app}, "agent-b");
  const Uuid a = add_endpoint(add_profile(other, "alpha"), "shared", 2, {other}, "agent-a");
  // "twin" is a profile slug of both Apps: the older endpoint wins.
  const Uuid twin_old = add_endpoint(add_profile(other, "twin"), "twin-there", 3, {other}, "agent-w1");
  add_endpoint(add_profile(app, "twin"), "twin-here", 4, {app}, "agent-w2");
  const Uuid unlisted = add_endpoint(add_profile(app, "iprof"), "india", 5, {}, "agent-i");
  const Uuid k = add_endpoint(add_profile(off, "kprof"), "kilo", 6, {off}, "agent-k");
  const Uuid both = add_endpoint(add_profile(off, "mprof"), "mike", 7, {off, other}, "agent-m");
  add_endpoint(add_profile(app, "dprof"), "delta", 8, {app}, "agent-d", "gw-1", false);
  // N's id is O's slug.
  const Uuid n_id = Uuid::new_v4();
  add_endpoint(add_profile(app, "nprof"), "november", 9, {app}, "agent-n", "gw-1", true, n_id);
  const Uuid o = add_endpoint(add_profile(app, "oprof"), n_id.to_string(), 10, {other}, "agent-o");
  // R's id is S's profile slug (in the other App); R is older.
  const Uuid r_id = Uuid::new_v4();
  const Uuid r = add_endpoint(add_profile(app, "rprof"), "romeo", 11, {app}, "agent-r", "gw-1", true, r_id);
  const Uuid s = add_endpoint(add_profile(other, r_id.to_string()), "sierra", 12, {other}, "agent-s");
  exec(sql::Statement::both("UPDATE projects SET enabled = $2 WHERE id = $1"), off, false);

  const bool postgres = dialect() == sql::Dialect::postgres;
  const std::optional<Uuid> none;
  // PostgreSQL reads only the id's lowercase hyphenated form, and ranks a match by id last.
  const std::vector<std::pair<std::string, std::optional<Uuid>>> cases = {
      {"shared", a},
      {"bravo", b},
      {"agent-b", b},
      {b.to_string(), b},
      {upper(b.to_string()), postgres ? none : b},
      {r_id.to_string(), postgres ? s : r},
      {"twin", twin_old},
      {"india", std::nullopt},
      {unlisted.to_string(), std::nullopt},
      {"kilo", std::nullopt},
      {k.to_string(), std::nullopt},
      {"mike", both},
      {"delta", std::nullopt},
      {"agent-d", std::nullopt},
      {n_id.to_string(), o},
      {upper(n_id.to_string()), postgres ? none : n_id},
      {"Bravo", std::nullopt},
  };
  for (const auto& [model, expected] : cases) {
    SCOPED_TRACE("model: " + model);
    auto target = run(db().resolve_endpoint(std::nullopt, model));
    if (!expected) {
      ASSERT_FALSE(target.has_value()) << target->endpoint_slug;
      EXPECT_EQ(target.error().kind(), ApiError::Kind::NotFound);
      continue;
    }
    ASSERT_TRUE(target.has_value()) << target.error().debug();
    EXPECT_EQ(target->endpoint_id, *expected) << target->endpoint_slug;
  }
}

TEST_P(EndpointResolution, TheTargetCarriesTheEndpointAndItsBinding) {
  const Uuid app = add_project("app").id;
  const Uuid profile = add_profile(app, "helper");
  const Uuid endpoint = add_endpoint(profile, "helper-endpoint", 1, {app}, "agent-7", "gw-7");
  exec(sql::Statement::both("UPDATE agent_bindings SET config = $1"), *json::read_json(R"({"temperature":0.5})"));

  auto target = run(db().resolve_endpoint(app, "agent-7"));
  ASSERT_TRUE(target.has_value()) << target.error().debug();
  const AgentEndpointRow stored = *run(db().get_endpoint(endpoint));
  EXPECT_EQ(target->endpoint_id, endpoint);
  EXPECT_EQ(target->endpoint_slug, "helper-endpoint");
  EXPECT_EQ(target->endpoint_name, "Endpoint");
  EXPECT_EQ(target->request_timeout_ms, 45000);
  EXPECT_EQ(target->profile_id, profile);
  EXPECT_EQ(target->binding_id, stored.binding_id);
  EXPECT_EQ(target->gateway_id, "gw-7");
  EXPECT_EQ(target->agent_id, "agent-7");
  EXPECT_TRUE(json::json_equal(target->binding_config, *json::read_json(R"({"temperature":0.5})")));
}

WEXO_INSTANTIATE_DIALECTS(EndpointResolution);

}  // namespace endpoint_resolution_test
}  // namespace wexo::server::db
