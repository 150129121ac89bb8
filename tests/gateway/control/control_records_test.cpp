// Decoding of the control API's replies: guest and enrollment records, the runtime configuration
// and roster, the upload acknowledgements; and the writing of the upload bodies.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "gateway/control/guest_records.hpp"
#include "gateway/control/runtime_config_records.hpp"
#include "gateway/control/upload_records.hpp"
#include "tests/gateway/control/control_test_support.hpp"
#include "tests/support/runtime_manifests.hpp"

namespace wexo::control {
namespace control_records_test {

using testing::kUuid;
using testing::uuid;

// A decode that must fail with `message` (without its position).
template <class T>
void expect_error(const Result<T, json::JsonError>& result, std::string_view message, std::string_view text) {
  // ASSERT_FALSE returns from this helper only, not from the calling test, so later checks there
  // still run; it also keeps error() from being called on a success. `text` merely labels the
  // failure output and may be a description such as "four elements".
  ASSERT_FALSE(result.has_value()) << "decoded: " << text;
  EXPECT_EQ(result.error().message, message) << text;
}

// ---- Guest App and pairing -------------------------------------------------------------------

std::string guest_bootstrap(std::string_view app_key, std::string_view extra = "") {
  // `app_key` names the first member, and `extra` is pasted in front of the closing brace, so it
  // has to begin with a comma. The app and deployment objects carry unknown members of their own,
  // which the decoder skips, although it refuses unknown members at the top level.
  return std::string("{\"") + std::string(app_key) + R"(":{"id":")" + kUuid +
         R"(","appId":"app_1","slug":"guest-x","extra":[1,{"a":null}]},"deployment":{"id":")" + kUuid +
         R"(","name":"default","more":true},"endpointPath":"/v1/e","apiKey":"wx_k","claimToken":"ct","expiresAt":"2026-12-18T00:00:00Z")" +
         std::string(extra) + "}";
}

TEST(GuestProjectBootstrap, AppAndProjectAreOneField) {
  const auto by_app = parse_guest_project_bootstrap(guest_bootstrap("app"));
  ASSERT_TRUE(by_app) << by_app.error().text();
  EXPECT_EQ(by_app->app.id, uuid(kUuid));
  EXPECT_EQ(by_app->app.app_id, "app_1");
  EXPECT_EQ(by_app->app.slug, "guest-x");
  EXPECT_EQ(by_app->deployment.name, "default");
  EXPECT_EQ(by_app->endpoint_path, "/v1/e");
  EXPECT_EQ(by_app->api_key, "wx_k");
  EXPECT_EQ(by_app->claim_token, "ct");
  EXPECT_EQ(by_app->expires_at, "2026-12-18T00:00:00Z");
  const auto by_project = parse_guest_project_bootstrap(guest_bootstrap("project"));
  ASSERT_TRUE(by_project) << by_project.error().text();
  // The two texts differ only in the key "app" or "project", and both must decode to equal
  // records.
  EXPECT_EQ(*by_app, *by_project);
}

TEST(GuestProjectBootstrap, Refusals) {
  // The second value, {"id":"x"}, would not do as an app, but the error concerns the repeated
  // field: the duplicate is noticed before that value is decoded.
  const std::string both = guest_bootstrap("app", R"(,"project":{"id":"x"})");
  const std::string none = R"({"deployment":{"id":")" + std::string(kUuid) +
                           R"(","name":"d"},"endpointPath":"e","apiKey":"k","claimToken":"c","expiresAt":"t"})";
  struct Case {
    std::string text;
    std::string message;
  };
  // Whichever of the two keys comes first, the duplicate is reported under the name `app`; a text
  // with neither reports `app` as missing. The list of accepted names in the unknown-field message
  // still shows both spellings.
  const std::vector<Case> cases = {
      {both, "duplicate field `app`"},
      {guest_bootstrap("project", R"(,"app":{})"), "duplicate field `app`"},
      {none, "missing field `app`"},
      {guest_bootstrap("app", R"(,"extra":1)"),
       "unknown field `extra`, expected one of `app`, `project`, `deployment`, `endpointPath`, `apiKey`, "
       "`claimToken`, `expiresAt`"},
      {R"("bootstrap")", "invalid type: string \"bootstrap\", expected struct GuestProjectBootstrap"},
  };
  for (const auto& c : cases) expect_error(parse_guest_project_bootstrap(c.text), c.message, c.text);
  // expiresAt is carried as text: a number is refused.
  std::string numeric = guest_bootstrap("app");
  // 22 is the length of the quoted date: 20 characters and two quotes. The number 5 takes its
  // place, so the JSON stays well formed and just the type is wrong.
  numeric.replace(numeric.find("\"2026-12-18T00:00:00Z\""), 22, "5");
  const auto refused = parse_guest_project_bootstrap(numeric);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.ends_with("expected a string")) << refused.error().message;
}

TEST(GuestGatewayEnrollment, DefaultsAndArrayForm) {
  const std::string pairing = R"({"serverUrl":"https://s","pairingUri":"wexo://p","pairingDeepLink":"https://s/p"})";
  struct Case {
    std::string text;
    bool has_id;
    bool has_pairing;
  };
  // The optional members are tried absent, null and set. In the array form the position gives the
  // meaning: enrollment id, token, expiry, deployment, pairing.
  const std::vector<Case> cases = {
      {R"({"enrollmentToken":"t","expiresAt":"x","deployment":"d"})", false, false},
      {R"({"enrollmentId":null,"enrollmentToken":"t","expiresAt":"x","deployment":"d","pairing":null})", false, false},
      {R"({"enrollmentId":")" + std::string(kUuid) +
           R"(","enrollmentToken":"t","expiresAt":"x","deployment":"d","pairing":)" + pairing + "}",
       true, true},
      {R"([null,"t","x","d",null])", false, false},
      {R"([")" + std::string(kUuid) + R"(","t","x","d",)" + pairing + "]", true, true},
  };
  for (const auto& c : cases) {
    const auto decoded = parse_guest_gateway_enrollment(c.text);
    ASSERT_TRUE(decoded) << c.text << ": " << decoded.error().text();
    EXPECT_EQ(decoded->enrollment_id.has_value(), c.has_id) << c.text;
    EXPECT_EQ(decoded->pairing.has_value(), c.has_pairing) << c.text;
    EXPECT_EQ(decoded->enrollment_token, "t");
    EXPECT_EQ(decoded->deployment, "d");
    if (c.has_pairing) {
      EXPECT_EQ(decoded->pairing->pairing_deep_link, "https://s/p");
      // The pairing used here has no pairingTerminalQr member, so the QR text must come out as
      // none.
      EXPECT_FALSE(decoded->pairing->pairing_terminal_qr);
    }
  }
  // An object may leave `pairing` out, but an array has to reach all five positions, with null
  // standing for none. Four values fail even though the absent one is optional.
  expect_error(parse_guest_gateway_enrollment(R"([null,"t","x","d"])"),
               "invalid length 4, expected struct GuestGatewayEnrollment with 5 elements", "four elements");
  expect_error(parse_guest_gateway_enrollment(R"({"enrollmentToken":"t","expiresAt":"x","deployment":"d","x":1})"),
               "unknown field `x`, expected one of `enrollmentId`, `enrollmentToken`, `expiresAt`, `deployment`, "
               "`pairing`",
               "extra member");
  // `expiresAt` and `deployment` are missing as well, yet the bad id is what gets reported: it is
  // met while members are being read, before missing ones are looked for. The expected text is the
  // fixed prefix followed by whatever Uuid::parse says after its own prefix.
  expect_error(parse_guest_gateway_enrollment(R"({"enrollmentId":"nope","enrollmentToken":"t"})"),
               "UUID parsing failed: " +
                   Uuid::parse("nope").error().substr(std::string_view("UUID parsing failed: ").size()),
               "bad uuid");
}

TEST(GatewayPairing, LenientWithAnOptionalQrCode) {
  // The members without their braces, so that each text below can add further members before
  // closing the object.
  const std::string base = R"("serverUrl":"https://s","pairingUri":"wexo://p","pairingDeepLink":"https://s/p")";
  // An absent QR code and a null one decode alike, and the unknown member `other` is skipped.
  for (const std::string& text : {"{" + base + "}", "{" + base + R"(,"pairingTerminalQr":null,"other":{}})"}) {
    const auto decoded = json::decode_record<GatewayPairing>(text);
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_FALSE(decoded->pairing_terminal_qr);
  }
  const auto with_qr = json::decode_record<GatewayPairing>("{" + base + R"(,"pairingTerminalQr":"##"})");
  ASSERT_TRUE(with_qr);
  EXPECT_EQ(with_qr->pairing_terminal_qr, "##");
  expect_error(json::decode_record<GatewayPairing>(R"({"serverUrl":"s","pairingUri":"p"})"),
               "missing field `pairingDeepLink`", "no deep link");
}

TEST(ServerStatus, DashboardUrlDefaultsToNone) {
  // Here even an empty array decodes, unlike the enrollment record, where a short array is an
  // error. Unknown members are skipped too.
  for (const std::string_view text : {"{}", "[]", R"({"dashboardUrl":null})", R"({"version":"1","ok":true})"}) {
    const auto decoded = parse_server_status(text);
    ASSERT_TRUE(decoded) << text << ": " << decoded.error().text();
    EXPECT_FALSE(decoded->dashboard_url) << text;
  }
  const auto with_url = parse_server_status(R"({"dashboardUrl":"https://dash/"})");
  ASSERT_TRUE(with_url);
  EXPECT_EQ(with_url->dashboard_url, "https://dash/");
}

// ---- Runtime configuration and roster ------------------------------------------------------------

std::string deployment_configuration(std::string_view extra = "") {
  // Leaves out `projectClaimed`, `bindingIds` and `release`, so a test can see their defaults or
  // supply them through `extra`, which must start with a comma. `isPrimary` is already present, so
  // adding it again makes a duplicate. The policies contain an unknown member, `later`.
  return std::string(R"({"deploymentId":")") + kUuid + R"(","deployment":"prod","projectId":")" + kUuid +
         R"(","appId":"app_1","projectSlug":"shop","projectName":"Shop","isPrimary":true,)" +
         R"("policies":{"configSync":true,"traceMode":"verbose","remoteInvocation":false,"later":[1]})" +
         std::string(extra) + "}";
}

TEST(RuntimeConfiguration, DecodesWithDefaultsAndSkipsUnknownMembers) {
  // Unknown members sit at three levels: `future` in the envelope, `zz` in the deployment and
  // `later` in its policies. All of them must be skipped without disturbing their neighbours.
  const std::string body =
      R"({"gatewayId":"gw-1","future":{"x":[1,2]},"deployments":[)" + deployment_configuration(R"(,"zz":null)") + "]}";
  const auto decoded = parse_gateway_runtime_configuration(body);
  ASSERT_TRUE(decoded) << decoded.error().text();
  EXPECT_EQ(decoded->gateway_id, "gw-1");
  ASSERT_EQ(decoded->deployments.size(), 1u);
  const auto& d = decoded->deployments[0];
  EXPECT_EQ(d.deployment_id, uuid(kUuid));
  EXPECT_EQ(d.project_slug, "shop");
  // Not in the text, so this is the default; likewise the empty binding list and the absent
  // release below.
  EXPECT_FALSE(d.project_claimed);
  EXPECT_TRUE(d.is_primary);
  EXPECT_TRUE(d.binding_ids.empty());
  EXPECT_TRUE(d.policies.config_sync);
  EXPECT_EQ(d.policies.trace_mode, "verbose");
  EXPECT_FALSE(d.release);
}

TEST(RuntimeConfiguration, ReleaseAndBindings) {
  const auto release = wexo::testing::make_release(3);
  const std::string release_json = json::encode_record(release);
  // The id of kUuid in capitals and without hyphens. Together with the braced and the urn:uuid:
  // spelling it gives three ways to write one id, and all three must decode to the same value.
  const std::string upper = "0F1E2D3C4B5A69788796A5B4C3D2E1F0";
  const auto with_release = json::decode_record<RuntimeDeploymentConfiguration>(
      deployment_configuration(R"(,"release":)" + release_json + R"(,"bindingIds":["{)" + std::string(kUuid) +
                               R"(}",")" + upper + R"(","urn:uuid:)" + kUuid + R"("])"));
  ASSERT_TRUE(with_release) << with_release.error().text();
  ASSERT_TRUE(with_release->release);
  EXPECT_EQ(*with_release->release, release);
  EXPECT_EQ(with_release->binding_ids, (std::vector<Uuid>(3, uuid(kUuid))));

  // A null release is the same as none, whereas a null `bindingIds` is refused below, although
  // leaving that member out gives an empty list.
  const auto null_release =
      json::decode_record<RuntimeDeploymentConfiguration>(deployment_configuration(R"(,"release":null)"));
  ASSERT_TRUE(null_release) << null_release.error().text();
  EXPECT_FALSE(null_release->release);

  expect_error(json::decode_record<RuntimeDeploymentConfiguration>(deployment_configuration(R"(,"bindingIds":null)")),
               "invalid type: null, expected a sequence", "bindingIds null");
  expect_error(json::decode_record<RuntimeDeploymentConfiguration>(deployment_configuration(R"(,"isPrimary":false)")),
               "duplicate field `isPrimary`", "isPrimary twice");
  // A truncated null is a malformed literal, not "no release".
  EXPECT_FALSE(json::decode_record<RuntimeDeploymentConfiguration>(deployment_configuration(R"(,"release":nul)")));
  // A well-typed array of six values: position 6 defaults, position 7 is the first one missing.
  const std::string six = std::string(R"([")") + kUuid + R"(","prod",")" + kUuid + R"(","app","slug","name"])";
  expect_error(json::decode_record<RuntimeDeploymentConfiguration>(six),
               "invalid length 7, expected struct RuntimeDeploymentConfiguration with 11 elements", six);
  // An array that stops before `release` fails although an object may leave it out.
  const std::string ten =
      std::string(R"([")") + kUuid + R"(","prod",")" + kUuid +
      R"(","app","slug","name",false,true,[],{"configSync":true,"traceMode":"off","remoteInvocation":true}])";
  expect_error(json::decode_record<RuntimeDeploymentConfiguration>(ten),
               "invalid length 10, expected struct RuntimeDeploymentConfiguration with 11 elements", ten);
}

TEST(RuntimeConfiguration, TypesOfIdentifiers) {
  const std::string numeric = deployment_configuration();
  std::string as_number = numeric;
  // 38 is the 36 characters of the id plus its two quotes. The same id appears again as
  // `projectId`; find() stops at the first match, which is `deploymentId`.
  as_number.replace(as_number.find('"' + std::string(kUuid) + '"'), 38, "5");
  const auto number = json::decode_record<RuntimeDeploymentConfiguration>(as_number);
  ASSERT_FALSE(number);
  // A value of the wrong JSON type and a string that is no UUID fail with different messages: this
  // one names the expected type, the one below comes from parsing the text.
  EXPECT_TRUE(number.error().message.ends_with("expected a formatted UUID string")) << number.error().message;
  std::string as_text = numeric;
  as_text.replace(as_text.find('"' + std::string(kUuid) + '"'), 38, "\"not-a-uuid\"");
  const auto text = json::decode_record<RuntimeDeploymentConfiguration>(as_text);
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().message.starts_with("UUID parsing failed: ")) << text.error().message;
}

std::string roster_entry(std::string_view extra = "") {
  // `isPrimary` is the only place where "false" occurs, and the tests rely on that when they edit
  // the text by searching for it. `extra` goes after the agents list and has to start with a
  // comma.
  return std::string(R"({"deploymentId":")") + kUuid + R"(","deployment":"prod","projectId":")" + kUuid +
         R"(","projectSlug":"shop","projectName":"Shop","isPrimary":false,"agents":[{"id":")" + kUuid +
         R"(","slug":"helper","name":"Helper","capabilities":["chat","embed"]}])" + std::string(extra) + "}";
}

TEST(RuntimeEnvelopes, AnExtraMemberFailsTheRosterButNotTheConfiguration) {
  struct Case {
    std::string body;
    bool roster_ok;
    std::string roster_message;
    bool configuration_ok;
  };
  // The two columns differ in the third row alone, where the extra member is refused by the roster
  // and skipped by the configuration. An array that is too long fails with "trailing characters",
  // not with a length error; one that is too short reports its length.
  const std::vector<Case> cases = {
      {R"({"gatewayId":"gw","deployments":[]})", true, "", true},
      {" \t\r\n[\"gw\",[]] \n", true, "", true},
      {R"({"gatewayId":"gw","deployments":[],"extra":{"any":[1]}})", false,
       "unknown field `extra`, expected `gatewayId` or `deployments`", true},
      {R"({"gatewayId":"gw","deployments":null})", false, "invalid type: null, expected a sequence", false},
      {R"({"gatewayId":"gw"})", false, "missing field `deployments`", false},
      {R"({"deployments":[]})", false, "missing field `gatewayId`", false},
      {R"({"gatewayId":"gw","gatewayId":"gw","deployments":[]})", false, "duplicate field `gatewayId`", false},
      {R"({"gatewayId":"gw","deployments":[]} x)", false, "trailing characters", false},
      {R"(["gw",[],3])", false, "trailing characters", false},
      {R"(["gw"])", false, "invalid length 1, expected struct GatewayRuntimeAgents with 2 elements", false},
      {"5", false, "invalid type: integer `5`, expected struct GatewayRuntimeAgents", false},
  };
  for (const auto& c : cases) {
    // Both decoders read the same text, so a row shows directly where the two records agree and
    // where they part.
    const auto roster = parse_gateway_runtime_agents(c.body);
    const auto configuration = parse_gateway_runtime_configuration(c.body);
    EXPECT_EQ(roster.has_value(), c.roster_ok) << c.body;
    EXPECT_EQ(configuration.has_value(), c.configuration_ok) << c.body;
    if (!roster) {
      EXPECT_EQ(roster.error().message, c.roster_message) << c.body;
    }
    // Reached by the rows that both decoders accept, the object and the array form, which carry
    // the same gateway id and an empty list.
    if (roster && configuration) {
      EXPECT_EQ(roster->gateway_id, "gw");
      EXPECT_TRUE(roster->deployments.empty());
      EXPECT_TRUE(configuration->deployments.empty());
    }
  }
  // The table checks the roster's messages only. This repeats the short array for the
  // configuration, whose message must name its own record type.
  const auto length = parse_gateway_runtime_configuration(R"(["gw"])");
  ASSERT_FALSE(length);
  EXPECT_EQ(length.error().message, "invalid length 1, expected struct GatewayRuntimeConfiguration with 2 elements");
}

TEST(RuntimeEnvelopes, RosterEntries) {
  const auto decoded = parse_gateway_runtime_agents(R"({"gatewayId":"gw","deployments":[)" + roster_entry() + "]}");
  ASSERT_TRUE(decoded) << decoded.error().text();
  ASSERT_EQ(decoded->deployments.size(), 1u);
  const auto& entry = decoded->deployments[0];
  EXPECT_EQ(entry.project_name, "Shop");
  ASSERT_EQ(entry.agents.size(), 1u);
  EXPECT_EQ(entry.agents[0].capabilities, (std::vector<std::string>{"chat", "embed"}));

  struct Case {
    std::string entry;
    std::string message;
  };
  std::string without_slug_and_primary = roster_entry();
  // With two members missing, the error names the one that comes first in the record,
  // `projectSlug`. The counts 21 and 18 cover each member together with its trailing comma, so the
  // text stays valid JSON.
  without_slug_and_primary.replace(without_slug_and_primary.find(R"("projectSlug":"shop",)"), 21, "");
  without_slug_and_primary.replace(without_slug_and_primary.find(R"("isPrimary":false,)"), 18, "");
  std::string primary_number = roster_entry();
  primary_number.replace(primary_number.find("false"), 5, "1");
  std::string agent_extra = roster_entry();
  // Replacing zero characters inserts the text, here in front of the agent's slug. The extra
  // member thus lands inside the agent object and not in the deployment around it.
  agent_extra.replace(agent_extra.find(R"("slug":"helper")"), 0, R"("owner":"x",)");
  // The strictness of the roster reaches down to its nested records: an unknown member is refused
  // in a deployment and in an agent, each with its own list of accepted names.
  const std::vector<Case> cases = {
      {roster_entry(R"(,"note":"x")"),
       "unknown field `note`, expected one of `deploymentId`, `deployment`, `projectId`, `projectSlug`, "
       "`projectName`, `isPrimary`, `agents`"},
      {without_slug_and_primary, "missing field `projectSlug`"},
      {primary_number, "invalid type: integer `1`, expected a boolean"},
      {agent_extra, "unknown field `owner`, expected one of `id`, `slug`, `name`, `capabilities`"},
      {std::string("[\"") + kUuid + "\"]", "invalid length 1, expected struct RuntimeDeploymentAgents with 7 elements"},
  };
  for (const auto& c : cases) {
    const std::string body = R"({"gatewayId":"gw","deployments":[)" + c.entry + "]}";
    expect_error(parse_gateway_runtime_agents(body), c.message, body);
  }
}

// ---- Upload replies and bodies -----------------------------------------------------------------------

TEST(UploadReplies, StrictSingleMemberRecords) {
  // An empty list is a valid acknowledgement, while leaving the member out is an error.
  const auto traces = parse_uploaded_runtime_traces(R"({"acceptedTraceIds":[]})");
  ASSERT_TRUE(traces);
  EXPECT_TRUE(traces->accepted_trace_ids.empty());
  expect_error(parse_uploaded_runtime_traces("{}"), "missing field `acceptedTraceIds`", "{}");
  // A record with one member can also be written as an array of one value; the empty array below
  // is too short and is counted as length 0.
  const auto observation = parse_uploaded_runtime_trace_observations(std::string("[\"") + kUuid + "\"]");
  ASSERT_TRUE(observation);
  EXPECT_EQ(observation->accepted_request_id, uuid(kUuid));
  const std::string extra = std::string(R"({"comparisonId":")") + kUuid + R"(","stored":true})";
  expect_error(parse_uploaded_runtime_comparison(extra), "unknown field `stored`, expected `comparisonId`", extra);
  expect_error(parse_uploaded_runtime_trace_observations("[]"),
               "invalid length 0, expected struct UploadedRuntimeTraceObservations with 1 element", "[]");
}

using testing::trace_record;

TEST(UploadBodies, ATraceWithoutOptionalMembersHasSevenMembers) {
  // Unset optional members are left out entirely rather than written as null, which leaves seven.
  // When they are set, as below, they stand between `endpoint` and `status`; the comparison is on
  // the exact text, so the order of members matters.
  const UploadRuntimeTraces upload{uuid(kUuid), {trace_record("t-1")}};
  EXPECT_EQ(json::encode_record(upload),
            std::string(R"({"deploymentId":")") + kUuid +
                R"(","traces":[{"id":"t-1","projectId":"shop","invocationId":"inv-1","endpoint":"chat",)"
                R"("status":"completed","durationMs":12,"createdAtMs":1700000000000}]})");
  auto full = trace_record("t-2");
  full.agent = "a";
  full.provider = "p";
  full.capability = "chat";
  EXPECT_EQ(json::encode_record(full),
            R"({"id":"t-2","projectId":"shop","invocationId":"inv-1","endpoint":"chat","agent":"a","provider":"p",)"
            R"("capability":"chat","status":"completed","durationMs":12,"createdAtMs":1700000000000})");
  const auto back = parse_upload_runtime_traces(json::encode_record(upload));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, upload);
}

TEST(UploadBodies, ReleaseRecords) {
  // The values differ in kind and the text is compared as a whole, so this fixes both the names
  // and the order of the three members.
  const ReportRuntimeReleaseApplied applied{uuid(kUuid), 7, "sha256:" + std::string(64, 'a')};
  EXPECT_EQ(json::encode_record(applied), std::string(R"({"deploymentId":")") + kUuid +
                                              R"(","releaseVersion":7,"contentHash":"sha256:)" + std::string(64, 'a') +
                                              "\"}");
  const BootstrapGatewayRuntimeRelease bootstrap{uuid(kUuid), wexo::testing::small_manifest()};
  const std::string written = json::encode_record(bootstrap);
  EXPECT_TRUE(written.starts_with(std::string(R"({"deploymentId":")") + kUuid + R"(","manifest":{"schemaVersion":1,)"))
      << written;
  std::string as_settings = written;
  // Both quoted names are 10 characters long. The writer uses `manifest`, but the reader takes
  // `settings` for the same field, so the renamed text must decode to the original value.
  as_settings.replace(as_settings.find("\"manifest\""), 10, "\"settings\"");
  const auto read = parse_bootstrap_gateway_runtime_release(as_settings);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(*read, bootstrap);
  // Drops the closing brace and adds the second spelling. The two names share one field, so this
  // is a duplicate, reported as `manifest` even though the repeated key was written `settings`.
  const std::string both = written.substr(0, written.size() - 1) + R"(,"settings":{}})";
  expect_error(parse_bootstrap_gateway_runtime_release(both), "duplicate field `manifest`", both);
}

TEST(UploadBodies, ObservationUploadWritesFiveMembers) {
  // The codec writes and reads an upload without events. The rule that a batch needs at least one
  // is applied by the client before sending, not here.
  UploadRuntimeTraceObservations upload;
  upload.request_id = uuid(kUuid);
  upload.dropped_events = 2;
  // Unlike the optional members of a trace record, summaries that are not set are written as null,
  // so all five members are present in every case.
  EXPECT_EQ(json::encode_record(upload),
            std::string(R"({"requestId":")") + kUuid +
                R"(","events":[],"droppedEvents":2,"rootInputSummary":null,"rootOutputSummary":null})");
  const auto back = parse_upload_runtime_trace_observations(json::encode_record(upload));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, upload);
}

TEST(UploadBodies, ObservationUploadReadsAMissingDroppedCountAsZero) {
  const std::string id = std::string(R"(")") + kUuid + R"(")";
  // The array holds just the first two of five positions. The count and both summaries fall back
  // to their defaults, as they do in the object form.
  for (const std::string& text : {R"({"requestId":)" + id + R"(,"events":[]})", "[" + id + ",[]]"}) {
    const auto read = parse_upload_runtime_trace_observations(text);
    ASSERT_TRUE(read) << text << ": " << read.error().text();
    EXPECT_EQ(read->dropped_events, 0u) << text;
    EXPECT_FALSE(read->root_input_summary) << text;
    EXPECT_FALSE(read->root_output_summary) << text;
  }
  // Leaving the count out means zero, but an explicit null is refused: it is a number with a
  // default, not an optional value.
  const std::string null_count = R"({"requestId":)" + id + R"(,"events":[],"droppedEvents":null})";
  EXPECT_FALSE(parse_upload_runtime_trace_observations(null_count)) << null_count;
}

// The upload body written straight to text is the record codec's text, byte for byte: every event
// kind with its optional members absent and present, each enumeration word and one without a word,
// texts that need escaping or are not UTF-8, the bounds of every number, summaries absent, null and
// nested, bodies longer than the buffer reserved for them, and random uploads.
TEST(UploadBodies, ObservationUploadTextIsTheRecordCodecs) {
  using telemetry::TraceDelivery;
  using telemetry::TraceDeliveryStatus;
  using telemetry::TraceInvocationStarted;
  using telemetry::TraceIoSummary;
  using telemetry::TraceProviderStage;
  using telemetry::TraceStageStatus;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const Uuid max_id = uuid("ffffffff-ffff-ffff-ffff-ffffffffffff");
  // The length is passed for the text with a NUL because a plain C string would end there: 4
  // characters, the NUL and 5 more make 10. The 3000-character text must stay last, since the code
  // below picks it with back() and keeps it out of the random draws.
  const std::vector<std::string> texts = {"",
                                          "plain",
                                          "quote \" and \\ slash /",
                                          std::string("nul \0 byte", 10),
                                          "\x01\x1f\x7f tab\t line\n",
                                          "caf\xc3\xa9 \xe2\x82\xac",
                                          "\xff\xfe not utf-8",
                                          std::string(3000, 'x')};
  // All seven optional members are set. The numbers 1 to 5 are distinct, so a writer that swapped
  // two of them would produce different text.
  TraceProviderStage full_stage{
      uuid(kUuid),      runtime::ProviderStage::first_token, TraceStageStatus::failed, kMax, 1, 2, 3, 4, 5, false,
      "stage \"error\""};
  // Holds just the four required values, with all the optional members absent; later cases copy it
  // and switch on one thing at a time.
  TraceProviderStage bare_stage{max_id, runtime::ProviderStage::queue, TraceStageStatus::started, 0};
  TraceProviderStage no_words = bare_stage;
  // Neither value belongs to a named enumerator. Both writers must still agree on the text for
  // them, whatever that text is. `resident` is true here because the full stage has it false,
  // which covers both values.
  no_words.stage = static_cast<runtime::ProviderStage>(200);
  no_words.status = static_cast<TraceStageStatus>(200);
  no_words.resident = true;
  TraceDelivery delivered{Uuid(), TraceDeliveryStatus::delivered, 0, 0, 0};
  TraceDelivery failed{uuid(kUuid), TraceDeliveryStatus::failed, kMax, kMax, kMax, "gone"};
  TraceDelivery no_word = delivered;
  no_word.status = static_cast<TraceDeliveryStatus>(9);

  std::vector<UploadRuntimeTraceObservations> uploads;
  const auto add = [&](std::vector<telemetry::TraceTelemetry> events, std::uint32_t dropped,
                       std::optional<TraceIoSummary> input, std::optional<TraceIoSummary> output) {
    UploadRuntimeTraceObservations u;
    // Alternates the request id by position: even entries get kUuid, odd ones the all-f id. The
    // size is read before the new entry is appended, so the first upload counts as 0.
    u.request_id = uploads.size() % 2 == 0 ? uuid(kUuid) : max_id;
    u.events = std::move(events);
    u.dropped_events = dropped;
    u.root_input_summary = std::move(input);
    u.root_output_summary = std::move(output);
    uploads.push_back(std::move(u));
  };
  add({}, 0, std::nullopt, std::nullopt);
  // A summary that is present with null as its content, as opposed to std::nullopt above, where
  // there is no summary at all.
  add({}, std::numeric_limits<std::uint32_t>::max(), TraceIoSummary{Json(nullptr), false},
      TraceIoSummary{Json::object(), true});
  add({TraceInvocationStarted{"fixed", "chat", std::nullopt}, bare_stage, full_stage, no_words, delivered, failed,
       no_word},
      7, TraceIoSummary{Json::parse(R"({"messages":[{"role":"user","content":"Hello"}],"model":"m"})"), false},
      TraceIoSummary{Json::parse(R"({"choices":[{"index":0,"message":{"content":"a\"b\u0001"}}],"n":-1.5})"), true});
  // Seven stages times three statuses make 21 uploads, one event in each, so a mismatch points to
  // a single pair of words.
  for (runtime::ProviderStage stage :
       {runtime::ProviderStage::queue, runtime::ProviderStage::load, runtime::ProviderStage::tokenize,
        runtime::ProviderStage::prefill, runtime::ProviderStage::first_token, runtime::ProviderStage::decode,
        runtime::ProviderStage::validate}) {
    for (TraceStageStatus status : {TraceStageStatus::started, TraceStageStatus::completed, TraceStageStatus::failed}) {
      TraceProviderStage e = bare_stage;
      e.stage = stage;
      e.status = status;
      add({e}, 1, std::nullopt, TraceIoSummary{Json("done"), false});
    }
  }
  for (const std::string& text : texts) {
    TraceProviderStage e = full_stage;
    e.error = text;
    TraceDelivery d = failed;
    d.error = text;
    // The text is placed in every string member of the three event kinds, and in the summaries as
    // a plain value, an object key and an array element, so the escaping of keys is compared as
    // well.
    add({TraceInvocationStarted{text, text, text}, e, d}, 0, TraceIoSummary{Json(text), false},
        TraceIoSummary{Json{{text, Json::array({text, 1, true, nullptr})}}, true});
  }
  // Each optional member of a stage alone.
  for (int member = 0; member < 7; ++member) {
    TraceProviderStage e = bare_stage;
    switch (member) {
      case 0: e.end_offset_ms = kMax; break;
      case 1: e.elapsed_ms = 0; break;
      case 2: e.request_elapsed_ms = 10; break;
      case 3: e.input_tokens = 11; break;
      case 4: e.output_tokens = 12; break;
      case 5: e.resident = false; break;
      default: e.error = ""; break;
    }
    add({e}, 0, std::nullopt, std::nullopt);
  }
  // Forty full events and a summary of 3000 characters make one long body, so the text has to grow
  // well past a small initial buffer.
  add(std::vector<telemetry::TraceTelemetry>(40, full_stage), 10000, TraceIoSummary{Json(texts.back()), true},
      std::nullopt);

  // With a constant seed the generator gives the same sequence on each run. The event ids come
  // from Uuid::new_v4 and do not depend on it.
  std::mt19937 random(20261229);
  // Yields 0 to n - 1; n must not be zero, as it is the divisor.
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  // Leaves out the last entry, the 3000-character text, which keeps the random bodies short.
  const auto some_text = [&]() -> std::string { return texts[pick(texts.size() - 1)]; };
  // The argument is computed before the coin is tossed, so a number is drawn from the generator
  // even when the result is nullopt.
  const auto maybe = [&](std::uint64_t v) -> std::optional<std::uint64_t> {
    return pick(2) == 0 ? std::nullopt : std::optional<std::uint64_t>(v);
  };
  for (int round = 0; round < 200; ++round) {
    std::vector<telemetry::TraceTelemetry> events;
    // Between 0 and 5 events, so uploads without any are part of the mix.
    for (std::size_t n = pick(6); n > 0; --n) {
      switch (pick(3)) {
        case 0:
          events.emplace_back(TraceInvocationStarted{some_text(), some_text(),
                                                     pick(2) == 0 ? std::nullopt : std::optional(some_text())});
          break;
        case 1: {
          // The casts take 0 to 6 for the stage and 0 to 2 for the status. The generator's values
          // stay below 2^32; larger numbers are covered by the fixed cases that use kMax.
          TraceProviderStage e{Uuid::new_v4(), static_cast<runtime::ProviderStage>(pick(7)),
                               static_cast<TraceStageStatus>(pick(3)), random()};
          e.end_offset_ms = maybe(random());
          e.elapsed_ms = maybe(pick(1000));
          e.request_elapsed_ms = maybe(pick(1000));
          e.input_tokens = maybe(pick(100));
          e.output_tokens = maybe(pick(100));
          // Three outcomes from two draws: absent half of the time, otherwise true or false.
          if (pick(2) == 0) e.resident = pick(2) == 0;
          if (pick(2) == 0) e.error = some_text();
          events.emplace_back(std::move(e));
          break;
        }
        default: {
          TraceDelivery d{Uuid::new_v4(), static_cast<TraceDeliveryStatus>(pick(2)), random(), random(), pick(50)};
          if (pick(2) == 0) d.error = some_text();
          events.emplace_back(std::move(d));
        }
      }
    }
    const auto summary = [&]() -> std::optional<TraceIoSummary> {
      // One summary in three is absent on average.
      if (pick(3) == 0) return std::nullopt;
      return TraceIoSummary{Json{{"content", some_text()}, {"n", random()}}, pick(2) == 0};
    };
    // Drawn ahead of the call, so its draws come before those for the dropped count and the output
    // summary.
    auto input = summary();
    add(std::move(events), static_cast<std::uint32_t>(random()), std::move(input), summary());
  }

  // By now there are 240 uploads: 3 fixed ones, 21 pairs of stage and status, 8 texts, 7 single
  // members, 1 long body and 200 random ones.
  for (const UploadRuntimeTraceObservations& upload : uploads) {
    const std::string expected = json::encode_record(upload);
    // The record codec is the reference, and the direct writer must match it exactly. EXPECT lets
    // the loop go on, so one run shows all the uploads that differ.
    EXPECT_EQ(write_upload_runtime_trace_observations(upload), expected);
  }
}

}  // namespace control_records_test
}  // namespace wexo::control
