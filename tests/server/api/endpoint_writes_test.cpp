// Endpoint creation and update on both dialects: the field rules in their order, the binding's
// profile, defaults, and the database's answers.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "common/json/writer.hpp"
#include "server/api/endpoint_writes.hpp"
#include "server/db/binding_rows.hpp"
#include "server/db/database.hpp"
#include "tests/server/db/database_fixture.hpp"

namespace wexo::server::api {
namespace endpoint_writes_test {

// Starts a test with one App, one profile and one binding of that profile, which together make a
// valid endpoint body. Tests change single fields of that body, send it through create or update,
// and compare both the JSON answer and the row read back from the database.
class EndpointWrites : public wexo::testing::DatabaseFixture {
 protected:
  void SetUp() override {
    DatabaseFixture::SetUp();
    // A skip or a fatal failure in the base SetUp only returns from that function, so it has to be
    // checked here before the database is used.
    if (IsSkipped() || HasFatalFailure()) return;
    app = add_project("app").id;
    profile = add_profile(app, "helper");
    binding = add_binding(profile, "agent-1");
  }
  // Leaves out slug, enabled and timeout, so an unchanged body exercises the derived slug and the
  // defaults.
  CreateEndpoint body(std::string name = "Helper endpoint") const {
    return CreateEndpoint{.name = std::move(name), .profile_id = profile, .binding_id = binding};
  }
  Result<Json, ApiError> create(CreateEndpoint b) { return run(create_endpoint(db(), std::move(b))); }
  Result<Json, ApiError> update(const Uuid& id, UpdateEndpoint b) {
    return run(update_endpoint(db(), id, std::move(b)));
  }
  // Creates the endpoint and returns its row as stored, found by the id in the answer, so that
  // callers compare what was written and not what was echoed. Failures are non-fatal and give an
  // empty row, since ASSERT needs a void function.
  db::AgentEndpointRow created(CreateEndpoint b) {
    auto answer = create(std::move(b));
    EXPECT_TRUE(answer.has_value()) << answer.error().debug();
    if (!answer) return {};
    auto row = run(db().get_endpoint(*Uuid::parse((*answer)["endpoint"]["id"].get<std::string>())));
    EXPECT_TRUE(row.has_value()) << row.error().debug();
    return row ? std::move(row).value() : db::AgentEndpointRow{};
  }
  db::AgentEndpointRow stored(const Uuid& id) {
    auto row = run(db().get_endpoint(id));
    EXPECT_TRUE(row.has_value()) << row.error().debug();
    return row ? std::move(row).value() : db::AgentEndpointRow{};
  }
  // ASSERT leaves only this helper, so a loop over cases goes on after a failed one. The JSON is
  // written only if the check fails, which is when the result does hold a value.
  static void expect_refused(const Result<Json, ApiError>& result, ApiError::Kind kind, std::string_view message) {
    ASSERT_FALSE(result.has_value()) << json::write_json(*result);
    EXPECT_EQ(result.error().kind(), kind) << result.error().debug();
    EXPECT_EQ(result.error().display(), message);
  }

  Uuid app;
  Uuid profile;
  Uuid binding;
};

TEST_P(EndpointWrites, CreateTrimsTheNameAndFillsTheDefaults) {
  auto answer = create(body("  Helper Endpoint \n"));
  ASSERT_TRUE(answer.has_value()) << answer.error().debug();
  // The answer wraps the endpoint in a single member and carries nothing beside it.
  ASSERT_EQ(answer->size(), 1u);
  const Json& view = (*answer)["endpoint"];
  EXPECT_EQ(view["name"], "Helper Endpoint");
  // No slug was sent: it comes from the trimmed name, lower-cased and with the space turned into a
  // hyphen.
  EXPECT_EQ(view["slug"], "helper-endpoint");
  EXPECT_EQ(view["enabled"], true);
  EXPECT_EQ(view["requestTimeoutMs"].get<std::int64_t>(), 30000);
  EXPECT_EQ(view["profileId"], profile.to_string());
  EXPECT_EQ(view["bindingId"], binding.to_string());
  const db::AgentEndpointRow row = stored(*Uuid::parse(view["id"].get<std::string>()));
  EXPECT_EQ(row.id.version(), 4);
  EXPECT_EQ(row.name, "Helper Endpoint");
  EXPECT_TRUE(row.enabled);
  EXPECT_EQ(row.request_timeout_ms, 30000);

  CreateEndpoint explicit_fields = body("Other");
  // An explicit slug is trimmed and lower-cased before it is checked, so this is accepted and
  // stored as "other-slug".
  explicit_fields.slug = " Other-Slug ";
  explicit_fields.enabled = false;
  // The upper limit is inclusive; 120001 is refused in the next test.
  explicit_fields.request_timeout_ms = 120000;
  const db::AgentEndpointRow other = created(explicit_fields);
  EXPECT_EQ(other.slug, "other-slug");
  EXPECT_FALSE(other.enabled);
  EXPECT_EQ(other.request_timeout_ms, 120000);
}

TEST_P(EndpointWrites, CreateRulesAnswerInOrder) {
  // Belongs to the same App but to another profile, so only the rule on profiles can refuse it.
  const Uuid foreign_binding = add_binding(add_profile(app, "other"), "agent-2");
  struct Case {
    std::string name;
    // Edits a valid body in place. Most cases break a single field, so the message can be traced
    // to it.
    std::function<void(CreateEndpoint&)> change;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"name of 129 bytes", [](CreateEndpoint& b) { b.name = std::string(129, 'n'); }, "invalid name"},
      {"name of spaces", [](CreateEndpoint& b) { b.name = "   "; }, "invalid name"},
      {"name with a NUL", [](CreateEndpoint& b) { b.name = std::string("na\0me", 5); }, "invalid name"},
      {"bad explicit slug", [](CreateEndpoint& b) { b.slug = "a--b"; },
       "slug must contain 3-64 lowercase letters, numbers, or single hyphens"},
      {"name without a slug", [](CreateEndpoint& b) { b.name = "!!"; }, "name cannot produce a valid slug"},
      {"timeout 499", [](CreateEndpoint& b) { b.request_timeout_ms = 499; },
       "requestTimeoutMs must be between 500 and 120000"},
      {"timeout 120001", [](CreateEndpoint& b) { b.request_timeout_ms = 120001; },
       "requestTimeoutMs must be between 500 and 120000"},
      {"negative timeout", [](CreateEndpoint& b) { b.request_timeout_ms = -1; },
       "requestTimeoutMs must be between 500 and 120000"},
      {"binding of another profile", [&](CreateEndpoint& b) { b.binding_id = foreign_binding; },
       "binding must belong to the endpoint profile"},
      {"unknown binding", [](CreateEndpoint& b) { b.binding_id = Uuid::new_v4(); },
       "binding must belong to the endpoint profile"},
      {"unknown profile", [](CreateEndpoint& b) { b.profile_id = Uuid::new_v4(); },
       "binding must belong to the endpoint profile"},
      {"bad name before bad timeout and binding",
       [](CreateEndpoint& b) {
         // Three faults at once and one answer: the name is judged before the timeout and the
         // binding.
         b.name = "";
         b.request_timeout_ms = 1;
         b.binding_id = Uuid::new_v4();
       },
       "invalid name"},
      {"bad timeout before the binding",
       [](CreateEndpoint& b) {
         // With a good name the timeout answers first. The binding, whose check needs the
         // database, comes last.
         b.request_timeout_ms = 1;
         b.binding_id = Uuid::new_v4();
       },
       "requestTimeoutMs must be between 500 and 120000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh body for each case keeps one change from leaking into the next.
    CreateEndpoint b = body();
    c.change(b);
    expect_refused(create(std::move(b)), ApiError::Kind::Invalid, c.message);
  }
  // None of the refusals left a row behind.
  EXPECT_EQ(count("agent_endpoints"), 0);

  // The limits themselves pass.
  CreateEndpoint long_name = body(std::string(128, 'n'));
  // Shortest timeout and longest name together. The name must also yield a slug, which may have at
  // most 64 characters, so 128 letters cannot be taken over whole.
  long_name.request_timeout_ms = 500;
  EXPECT_EQ(created(long_name).name.size(), 128u);
}

TEST_P(EndpointWrites, SlugsAreUniqueAcrossApps) {
  CreateEndpoint first = body();
  first.slug = "shared";
  created(first);
  // The second endpoint has its own App, profile and binding, which leaves the slug as the only
  // thing the two share.
  const Uuid other_profile = add_profile(add_project("other").id, "helper");
  CreateEndpoint second{.slug = "shared",
                        .name = "Elsewhere",
                        .profile_id = other_profile,
                        .binding_id = add_binding(other_profile, "agent-1")};
  auto refused = create(second);
  expect_refused(refused, ApiError::Kind::Conflict, "resource already exists");
  // The clash reaches the caller as a conflict, not as an internal database error.
  EXPECT_EQ(refused.error().status(), 409u);
  EXPECT_EQ(count("agent_endpoints"), 1);
}

TEST_P(EndpointWrites, UpdateChecksTheBindingOnEveryCallAndMovesUpdatedAt) {
  const db::AgentEndpointRow before = created(body());
  // Without a pause both writes could get the same timestamp, and the strict comparison below
  // would fail by chance.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // A body without any member is still a write: it moves updated_at and leaves the rest as it was.
  auto untouched = update(before.id, UpdateEndpoint{});
  ASSERT_TRUE(untouched.has_value()) << untouched.error().debug();
  const db::AgentEndpointRow after = stored(before.id);
  EXPECT_GT(after.updated_at, before.updated_at);
  EXPECT_EQ(after.created_at, before.created_at);
  EXPECT_EQ(after.slug, before.slug);
  EXPECT_EQ(after.name, before.name);
  EXPECT_EQ(after.request_timeout_ms, 30000);

  // A stored pair that no longer fits (written around the rules) is refused even for an empty body.
  const Uuid other_profile = add_profile(app, "other");
  // The SQL below gives the stored endpoint a binding of this other profile, a pair that create
  // would refuse. The update sends neither field, so its refusal shows that the stored pair is
  // checked as well.
  const Uuid other_binding = add_binding(other_profile, "agent-2");
  exec(sql::Statement::both("UPDATE agent_endpoints SET binding_id = $2 WHERE id = $1"), before.id, other_binding);
  auto refused = update(before.id, UpdateEndpoint{});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "binding must belong to the endpoint profile");

  // Only the profile: the stored binding must be of it.
  exec(sql::Statement::both("UPDATE agent_endpoints SET binding_id = $2 WHERE id = $1"), before.id, binding);
  // The stored binding fits its profile again, so this refusal comes from the new profile meeting
  // the old binding. The pair is judged as it would be after the update, with stored values
  // filling in for absent ones.
  auto profile_only = update(before.id, UpdateEndpoint{.profile_id = other_profile});
  ASSERT_FALSE(profile_only.has_value());
  EXPECT_EQ(profile_only.error().display(), "binding must belong to the endpoint profile");

  // Profile and binding together move the endpoint.
  auto moved = update(before.id, UpdateEndpoint{.slug = " Moved ",
                                                .name = " Moved endpoint ",
                                                .profile_id = other_profile,
                                                .binding_id = other_binding,
                                                .enabled = false,
                                                .request_timeout_ms = 500});
  ASSERT_TRUE(moved.has_value()) << moved.error().debug();
  const db::AgentEndpointRow now = stored(before.id);
  // Update normalises as create does: the slug is trimmed and lower-cased, while the name is
  // trimmed and keeps its case.
  EXPECT_EQ(now.slug, "moved");
  EXPECT_EQ(now.name, "Moved endpoint");
  EXPECT_EQ(now.profile_id, other_profile);
  EXPECT_EQ(now.binding_id, other_binding);
  EXPECT_FALSE(now.enabled);
  EXPECT_EQ(now.request_timeout_ms, 500);
  EXPECT_EQ((*moved)["endpoint"]["slug"], "moved");

  // Absent members keep their values.
  ASSERT_TRUE(update(before.id, UpdateEndpoint{.enabled = true}).has_value());
  const db::AgentEndpointRow reenabled = stored(before.id);
  EXPECT_TRUE(reenabled.enabled);
  // These values come from the move above, not from the defaults: the timeout would otherwise be
  // 30000 again.
  EXPECT_EQ(reenabled.request_timeout_ms, 500);
  EXPECT_EQ(reenabled.slug, "moved");
}

TEST_P(EndpointWrites, UpdateRulesComeBeforeTheLookup) {
  CreateEndpoint taken = body("Taken");
  // Its slug comes from the name and is "taken", the one asked for in the last case below.
  created(taken);
  const db::AgentEndpointRow mine = created(body("Mine"));
  struct Case {
    std::string name;
    Uuid id;
    UpdateEndpoint body;
    ApiError::Kind kind;
    std::string message;
  };
  // The cases fix the order: slug before name, field rules before the lookup, and uniqueness only
  // for a row that exists. A bad name for an unknown id is therefore Invalid, and NotFound needs a
  // body without faults.
  const std::vector<Case> cases = {
      {"bad name of a missing endpoint", Uuid::new_v4(), UpdateEndpoint{.name = "  "}, ApiError::Kind::Invalid,
       "invalid name"},
      {"bad slug before bad name", mine.id, UpdateEndpoint{.slug = "-x-", .name = ""}, ApiError::Kind::Invalid,
       "slug must contain 3-64 lowercase letters, numbers, or single hyphens"},
      {"name of 129 bytes", mine.id, UpdateEndpoint{.name = std::string(129, 'n')}, ApiError::Kind::Invalid,
       "invalid name"},
      {"bad timeout of a missing endpoint", Uuid::new_v4(), UpdateEndpoint{.request_timeout_ms = 120001},
       ApiError::Kind::Invalid, "requestTimeoutMs must be between 500 and 120000"},
      {"missing endpoint", Uuid::new_v4(), UpdateEndpoint{.name = "Fine"}, ApiError::Kind::NotFound,
       "resource not found"},
      {"slug of another endpoint", mine.id, UpdateEndpoint{.slug = "taken"}, ApiError::Kind::Conflict,
       "resource already exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_refused(update(c.id, c.body), c.kind, c.message);
  }
  const db::AgentEndpointRow after = stored(mine.id);
  EXPECT_EQ(after.slug, "mine");
  // Refused updates must not touch the row. An accepted one would have moved updated_at, even with
  // an empty body.
  EXPECT_EQ(after.updated_at, mine.updated_at);
}

WEXO_INSTANTIATE_DIALECTS(EndpointWrites);

}  // namespace endpoint_writes_test
}  // namespace wexo::server::api
