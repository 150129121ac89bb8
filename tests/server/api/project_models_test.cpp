// The App request records and the App, ownership, deployment and distribution objects.
#include "server/api/models/project_models.hpp"

#include <gtest/gtest.h>

#include "common/json/writer.hpp"

namespace wexo::server::api {
namespace project_models_test {

using json::decode_record;

// Pins the exact JSON of the App, ownership, deployment, distribution and capability views, and
// the way request bodies decode into records. The view tests fill database rows by hand, without a
// database, and compare whole strings, so a change in key order, null handling or time format
// fails them. The record tests feed bodies to decode_record and check the decoded fields, or the
// path and message of the refusal. The sample App and its fixed times are shared by the view
// tests.
Timestamp at_ms(std::int64_t ms) { return from_unix_ms(ms); }

// Leaves description and enabled untouched, so the expected null and true in the App view come
// from the row's defaults.
db::ProjectRecord sample_project() {
  db::ProjectRecord p;
  p.id = *Uuid::parse("8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21");
  p.app_id = "wexo_app_" + std::string(64, 'a');
  p.owner_user_id = "user-1";
  p.slug = "demo";
  p.name = "Demo";
  p.gateway_id = "";
  p.created_at = at_ms(1'768'402'925'000);  // 2026-01-14T15:02:05Z
  // A quarter second after created_at. The pair covers both time forms: whole seconds are written
  // without a fraction, 250 ms as ".250Z".
  p.updated_at = at_ms(1'768'402'925'250);
  // Listed in descending order, so the expected text shows that the view keeps the order of the
  // row and does not sort.
  p.binding_ids = {*Uuid::parse("00000000-0000-4000-8000-000000000002"),
                   *Uuid::parse("00000000-0000-4000-8000-000000000001")};
  return p;
}

TEST(ProjectViews, AnAppIsWrittenWithSortedKeysNullDescriptionAndNoOwner) {
  // The owner is set in the sample yet missing from this text. An ownerUserId key appearing in the
  // general App view would break the comparison.
  EXPECT_EQ(json::write_json(project_json(sample_project())),
            R"({"appId":"wexo_app_)" + std::string(64, 'a') +
                R"(","bindingIds":["00000000-0000-4000-8000-000000000002","00000000-0000-4000-8000-000000000001"],)"
                R"("createdAt":"2026-01-14T15:02:05Z","description":null,"enabled":true,"gatewayId":"",)"
                R"("id":"8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21","name":"Demo","slug":"demo",)"
                R"("updatedAt":"2026-01-14T15:02:05.250Z"})");
  // The ownership view is the one that names the owner, and it calls the App's id projectId where
  // the App view says id.
  EXPECT_EQ(json::write_json(project_ownership_json(sample_project())),
            R"({"name":"Demo","ownerUserId":"user-1","projectId":"8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21",)"
            R"("slug":"demo"})");
}

TEST(ProjectViews, DeploymentsCarryTheirGatewaysAndApplyStates) {
  db::RuntimeDeploymentRow d;
  d.id = *Uuid::parse("00000000-0000-4000-8000-00000000000d");
  d.project_id = sample_project().id;
  d.name = "development";
  d.is_primary = true;
  d.trace_mode = "summary";
  d.created_at = d.updated_at = at_ms(1'768'402'925'000);
  // The values follow the member order: deployment, gateway, release version, content hash, time
  // applied. The JSON below has the same five in ascending key order instead.
  db::DeploymentApplyStateRow state{d.id, "gw-1", 3, "sha256:abc", at_ms(1'768'402'925'120)};
  // The row's ten keys in their own order, then the two lists; an apply state's keys ascending.
  EXPECT_EQ(json::write_json(project_deployment_json(d, {"gw-1", "gw-0"}, {state})),
            R"({"id":"00000000-0000-4000-8000-00000000000d","projectId":"8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21",)"
            R"("name":"development","isPrimary":true,"configSyncEnabled":true,"traceMode":"summary",)"
            R"("remoteInvocationEnabled":false,"activeReleaseVersion":null,"createdAt":"2026-01-14T15:02:05Z",)"
            R"("updatedAt":"2026-01-14T15:02:05Z","gatewayIds":["gw-1","gw-0"],)"
            R"("applyStates":[{"appliedAt":"2026-01-14T15:02:05.120Z","contentHash":"sha256:abc",)"
            R"("deploymentId":"00000000-0000-4000-8000-00000000000d","gatewayId":"gw-1","releaseVersion":3}]})");
  // The same member was written as null above while unset; once set it is a plain number.
  d.active_release_version = 7;
  EXPECT_EQ(project_deployment_json(d, {}, {})["activeReleaseVersion"], 7);
  // With no apply states the key still holds an empty array, so a reader can iterate without a
  // null check.
  EXPECT_TRUE(project_deployment_json(d, {}, {})["applyStates"].is_array());
}

TEST(ProjectViews, DistributionsWriteRevokedAtAsNullUntilRevoked) {
  db::RuntimeDistributionRow r;
  r.id = *Uuid::parse("00000000-0000-4000-8000-000000000071");
  r.project_id = sample_project().id;
  r.deployment_id = *Uuid::parse("00000000-0000-4000-8000-00000000000d");
  r.name = "App registration";
  r.public_id = "wexo_app_x";
  r.status = "active";
  r.max_gateways = 1000;
  r.created_at = at_ms(1'768'402'925'000);
  EXPECT_EQ(json::write_json(runtime_distribution_json(r)),
            R"({"createdAt":"2026-01-14T15:02:05Z","deploymentId":"00000000-0000-4000-8000-00000000000d",)"
            R"("id":"00000000-0000-4000-8000-000000000071","maxGateways":1000,"name":"App registration",)"
            R"("projectId":"8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21","publicId":"wexo_app_x","revokedAt":null,)"
            R"("status":"active"})");
  // 1,000 ms after created_at, hence 15:02:06 where creation shows 15:02:05.
  r.revoked_at = at_ms(1'768'402'926'000);
  EXPECT_EQ(runtime_distribution_json(r)["revokedAt"], "2026-01-14T15:02:06Z");
}

TEST(ProjectViews, CapabilitiesKeepTheirFixedOrder) {
  std::string out;
  // The text goes into the caller's string and no JSON value is returned. A default-constructed
  // ServerCapabilities reports every capability listed here as true.
  server_capabilities_json(out, ServerCapabilities{});
  EXPECT_EQ(out, R"({"apps":true,"profiles":true,"endpoints":true,"bindings":true,"apiKeys":true,"agentGateways":true,)"
                 R"("providerConnections":true,"traces":true,"runtimeExtensions":true})");
}

TEST(ProjectRecords, StrictRecordsRefuseUnknownKeysAndUpdateProjectSkipsThem) {
  // CreateProject refuses gatewayId although UpdateProject below accepts it. The error's path
  // names the offending key and its message lists the permitted ones.
  auto refused = decode_record<CreateProject>(R"({"name":"x","gatewayId":"gw-1"})");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().path, "gatewayId");
  EXPECT_EQ(refused.error().message, "unknown field `gatewayId`, expected one of `slug`, `name`, `description`");

  // The unknown color holds a nested object and array, and the decoder has to skip that value
  // whole to reach bindingIds after it. The binding id is given as 32 digits without hyphens and
  // comes back in the hyphenated form.
  auto update = decode_record<UpdateProject>(
      R"({"name":"x","gatewayId":"gw-1","color":{"deep":[1,2]},"bindingIds":["00000000000040008000000000000001"]})");
  ASSERT_TRUE(update.has_value()) << update.error().detail();
  EXPECT_EQ(update->gateway_id, "gw-1");
  ASSERT_TRUE(update->binding_ids.has_value());
  EXPECT_EQ(update->binding_ids->front().to_string(), "00000000-0000-4000-8000-000000000001");
  EXPECT_EQ(update->description, std::nullopt);

  // With a single permitted key the message reads "expected" and the name, without the "one of"
  // used for longer lists.
  auto owner = decode_record<AssignProjectOwner>(R"({"ownerUserId":"u","x":1})");
  ASSERT_FALSE(owner.has_value());
  EXPECT_EQ(owner.error().message, "unknown field `x`, expected `ownerUserId`");
}

TEST(ProjectRecords, ArrayFormNeedsEveryElementAndNullMeansAbsent) {
  // In the array form the position selects the member: element 0 is app_id and element 1 is name.
  auto open = decode_record<OpenLocalApp>(R"(["wexo_app_1","Local"])");
  ASSERT_TRUE(open.has_value()) << open.error().detail();
  EXPECT_EQ(open->app_id, "wexo_app_1");
  EXPECT_EQ(open->name, "Local");
  auto short_form = decode_record<OpenLocalApp>(R"(["wexo_app_1"])");
  ASSERT_FALSE(short_form.has_value());
  EXPECT_EQ(short_form.error().message, "invalid length 1, expected struct OpenLocalApp with 2 elements");

  // Null stands for absent because trace_mode is optional. The first case below gives null to the
  // required name and is refused.
  auto deployment = decode_record<CreateRuntimeDeployment>(R"({"name":"staging","traceMode":null})");
  ASSERT_TRUE(deployment.has_value()) << deployment.error().detail();
  EXPECT_EQ(deployment->trace_mode, std::nullopt);

  struct Case {
    std::string_view body;
    std::string_view message;
  };
  // Numbers are not converted: 10.5 is not cut to 10 and "5" is not parsed. A repeated key is an
  // error too, so neither "a" nor "b" wins.
  const Case cases[] = {
      {R"({"name":null})", "invalid type: null, expected a string"},
      {R"({"name":"a","maxGateways":10.5})", "invalid type: floating point `10.5`, expected i64"},
      {R"({"name":"a","maxGateways":"5"})", "invalid type: string \"5\", expected i64"},
      {R"({"name":"a","name":"b"})", "duplicate field `name`"},
  };
  for (const Case& c : cases) {
    auto refused = decode_record<CreateRuntimeDistribution>(c.body);
    ASSERT_FALSE(refused.has_value()) << c.body;
    EXPECT_EQ(refused.error().message, c.message) << c.body;
  }
  // The smallest accepted body shows that the refusals above come from their bad fields. The
  // missing maxGateways stays unset, so the decoder itself supplies no default limit.
  auto distribution = decode_record<CreateRuntimeDistribution>(R"({"name":"a"})");
  ASSERT_TRUE(distribution.has_value());
  EXPECT_EQ(distribution->max_gateways, std::nullopt);
}

}  // namespace project_models_test
}  // namespace wexo::server::api
