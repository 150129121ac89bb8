// Release publication, apply acknowledgement, extension, channel, launch and invocation bodies, their
// route checks, and the release, extension and channel views.

#include <gtest/gtest.h>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "common/time/rfc3339.hpp"
#include "server/api/models/runtime_release_models.hpp"

namespace wexo::server::api {
namespace runtime_release_models_test {

// Decodes the release, extension, channel, launch and invocation bodies from text, applies the
// route checks to the decoded records, and compares the written views with exact JSON. Decoding
// and checking are separate stages: a body can decode and still be refused by a later check, as
// null settings and null metadata are. Decoding refusals are matched by a fragment of the error
// text. Check refusals must be of the Invalid kind and match the whole message.
template <typename T>
void expect_refused(std::string_view text, std::string_view error) {
  SCOPED_TRACE(text);
  auto refused = json::decode_record<T>(text);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find(error), std::string::npos) << refused.error().text();
}

// Compares the full message, so a change of wording in a route check has to be made here as well.
// ASSERT_FALSE leaves just this helper, and the calling test continues.
void expect_invalid(const auto& result, std::string_view message) {
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ApiError::Kind::Invalid);
  EXPECT_EQ(result.error().display(), message);
}

constexpr std::string_view kManifest = R"({"schemaVersion":1,"projectId":"app"})";

TEST(ImportProjectSettingsDecoding, ManifestIsASecondNameForSettings) {
  auto settings =
      json::decode_record<ImportProjectSettings>(std::string(R"({"settings":)") + std::string(kManifest) + "}");
  auto manifest =
      json::decode_record<ImportProjectSettings>(std::string(R"({"manifest":)") + std::string(kManifest) + "}");
  ASSERT_TRUE(settings);
  ASSERT_TRUE(manifest);
  // Both names fill the same field, so the two bodies must give the same JSON text once written.
  EXPECT_EQ(json::write_json(settings->settings), json::write_json(manifest->settings));
  auto decoded = project_settings_manifest(manifest->settings);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->project_id, "app");

  // The alias counts as the same field, so giving both names is a duplicate. The error says
  // settings even when manifest is the key given twice.
  expect_refused<ImportProjectSettings>(R"({"settings":{},"manifest":{}})", "duplicate field `settings`");
  expect_refused<ImportProjectSettings>(R"({"manifest":{},"manifest":{}})", "duplicate field `settings`");
  expect_refused<ImportProjectSettings>(R"({"settings":{},"other":1})",
                                        "unknown field `other`, expected `manifest` or `settings`");
  expect_refused<ImportProjectSettings>(R"({})", "missing field `settings`");
  expect_refused<BootstrapGatewayRuntimeRelease>(
      R"({"deploymentId":"00000000-0000-4000-8000-000000000000","settings":{},"x":1})",
      "unknown field `x`, expected one of `deploymentId`, `manifest`, `settings`");
  // Both the deployment id and the settings are absent, and the deployment id is the one reported.
  expect_refused<BootstrapGatewayRuntimeRelease>(R"({})", "missing field `deploymentId`");

  // A null value counts as present, so decoding passes. The refusal comes when the settings are
  // turned into a manifest.
  auto null_settings = json::decode_record<ImportProjectSettings>(R"({"settings":null})");
  ASSERT_TRUE(null_settings);
  auto refused = project_settings_manifest(null_settings->settings);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().display().starts_with("project settings are invalid: invalid type: null"))
      << refused.error().display();
  // A manifest taken from an active release gets its own message prefix, which sets it apart from
  // settings sent in a request.
  auto stored = active_release_manifest(*json::read_json(R"({"schemaVersion":1})"));
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().display(), "active runtime release is invalid: missing field `projectId`");
}

TEST(ReportRuntimeReleaseAppliedDecoding, VersionRange) {
  // Opens the object and ends with a comma, so each case adds its version and the closing brace.
  const std::string head = R"({"deploymentId":"00000000-0000-4000-8000-000000000000","contentHash":"sha256:x",)";
  auto negative = json::decode_record<ReportRuntimeReleaseApplied>(head + R"("releaseVersion":-3})");
  ASSERT_TRUE(negative);
  // The version is signed, and decoding sets no lower limit at zero.
  EXPECT_EQ(negative->releaseVersion, -3);
  expect_refused<ReportRuntimeReleaseApplied>(head + R"("releaseVersion":3.0})", "invalid type: floating point");
  // This is 2^63, one more than a signed 64-bit integer holds. The 3.0 above fails by type
  // instead, although it is a whole number.
  expect_refused<ReportRuntimeReleaseApplied>(head + R"("releaseVersion":9223372036854775808})", "invalid value");
  expect_refused<ReportRuntimeReleaseApplied>(R"({"contentHash":"x"})", "missing field `deploymentId`");
}

TEST(SetProjectRuntimeExtensionDecoding, DefaultsAndRouteChecks) {
  auto minimal = json::decode_record<SetProjectRuntimeExtension>(R"({"extensionId":"ext"})");
  ASSERT_TRUE(minimal);
  EXPECT_FALSE(minimal->enabled);
  EXPECT_FALSE(minimal->activeReleaseRef);
  // Metadata left out becomes an empty object, but an explicit null stays null and is refused by
  // the metadata check below.
  EXPECT_EQ(json::write_json(minimal->metadata), "{}");
  auto null_metadata = json::decode_record<SetProjectRuntimeExtension>(R"({"extensionId":"ext","metadata":null})");
  ASSERT_TRUE(null_metadata);
  expect_invalid(check_runtime_extension_metadata(null_metadata->metadata),
                 "runtime extension metadata must be an object");
  expect_invalid(check_runtime_extension_metadata(Json::array()), "runtime extension metadata must be an object");
  // {"k":"..."} is 8 bytes around the text.
  Json fits = Json::object();
  // 65528 letters plus the 8 bytes around them make exactly 65536, the largest size accepted. One
  // more letter gives 65537 and is refused.
  fits["k"] = std::string(65536 - 8, 'v');
  EXPECT_TRUE(check_runtime_extension_metadata(fits));
  fits["k"] = std::string(65536 - 7, 'v');
  expect_invalid(check_runtime_extension_metadata(fits), "runtime extension metadata is too large");
  // Three elements are enough, with the metadata in the fourth position taking its empty object
  // default. Two elements are refused.
  auto array = json::decode_record<SetProjectRuntimeExtension>(R"(["ext",null,null])");
  ASSERT_TRUE(array);
  EXPECT_EQ(json::write_json(array->metadata), "{}");
  expect_refused<SetProjectRuntimeExtension>(
      R"(["ext",null])", "invalid length 2, expected struct SetProjectRuntimeExtension with 4 elements");

  EXPECT_EQ(*normalize_active_release_ref(std::string("  v1 ")), "v1");
  // The outer result is a success holding no reference: leaving the reference out is allowed,
  // while one made of blanks is refused.
  EXPECT_FALSE(*normalize_active_release_ref(std::nullopt));
  // The text is 514 bytes long with its spaces, yet it passes because trimming comes before the
  // limit of 512.
  EXPECT_TRUE(normalize_active_release_ref(" " + std::string(512, 'r') + " "));
  expect_invalid(normalize_active_release_ref(std::string("   ")), "activeReleaseRef is invalid");
  expect_invalid(normalize_active_release_ref(std::string(513, 'r')), "activeReleaseRef is invalid");
  // The literal is split because a hex escape takes as many hex digits as follow it. Joined up,
  // the 1 would become part of the escape and change the byte.
  expect_invalid(normalize_active_release_ref(std::string("v\x01"
                                                          "1")),
                 "activeReleaseRef is invalid");
  // These two bytes are the UTF-8 form of U+0085, a control character outside ASCII, so looking
  // for bytes below 0x20 would not find it.
  expect_invalid(normalize_active_release_ref(std::string("v\xc2\x85"
                                                          "1")),
                 "activeReleaseRef is invalid");
}

TEST(ChannelAndLaunchDecoding, OriginsAndRequiredKeys) {
  auto channel = json::decode_record<CreateProjectRuntimeChannel>(R"({"name":"web"})");
  ASSERT_TRUE(channel);
  EXPECT_TRUE(channel->allowedOrigins.empty());
  // Origins may be left out, which gives an empty list, but a null is not taken as an empty list
  // and a lone string is not wrapped into one.
  expect_refused<CreateProjectRuntimeChannel>(R"({"name":"web","allowedOrigins":null})", "invalid type: null");
  expect_refused<CreateProjectRuntimeChannel>(R"({"name":"web","allowedOrigins":"https://a"})", "invalid type");
  expect_refused<CreateRuntimeLaunchSession>(R"({})", "missing field `channelId`");
}

TEST(RuntimeProfileInvocationDecoding, InputToolAndNameChecks) {
  // Holds the two ids and a trailing comma without an opening brace, so each body adds the brace
  // and its remaining keys.
  const std::string ids =
      R"("profileId":"00000000-0000-4000-8000-000000000001","profileVersionId":"00000000-0000-4000-8000-000000000002",)";
  auto no_tool = json::decode_record<RuntimeProfileInvocation>(
      "{" + ids + R"("capability":" chat ","operationId":"op-1","input":null})");
  ASSERT_TRUE(no_tool) << no_tool.error().text();
  // An input of null is accepted and kept as null; leaving the key out is refused below.
  EXPECT_TRUE(no_tool->input.is_null());
  EXPECT_FALSE(no_tool->tool);
  auto names = check_runtime_invocation_names(*no_tool);
  ASSERT_TRUE(names);
  // The check returns trimmed names, so callers should use its result and not the raw field, which
  // still holds the blanks.
  EXPECT_EQ(names->capability, "chat");
  expect_refused<RuntimeProfileInvocation>("{" + ids + R"("capability":"chat","operationId":"op"})",
                                           "missing field `input`");

  struct Case {
    std::string capability;
    std::string operation;
    std::string_view message;
  };
  // The first name is well formed but not allowed. The name ch is not allowed either, yet its
  // length is what gets reported, so the form of a name is checked before the permitted set. The
  // operation cases use tool, a capability that passes, to reach the operation checks.
  const Case cases[] = {
      {"embedding", "op-1", "runtime extensions may invoke chat or tool capabilities"},
      {"ch", "op-1", "invalid capability length"},
      {"a/b/c", "op-1", "invalid capability characters"},
      {"tool", std::string(129, 'o'), "invalid operation ID length"},
      {"tool", "op 1", "invalid operation ID characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Built directly, not decoded, so each row sets just the two names under test.
    RuntimeProfileInvocation invocation;
    invocation.capability = c.capability;
    invocation.operationId = c.operation;
    expect_invalid(check_runtime_invocation_names(invocation), c.message);
  }
}

TEST(RuntimeReleaseViews, KeysSortedAndNoneAsNull) {
  const Timestamp t = *parse_rfc3339_lenient("2030-01-02T03:04:05Z");
  const Uuid id = *Uuid::parse("00000000-0000-4000-8000-000000000001");
  db::RuntimeChannelRow channel{.id = id,
                                .project_id = id,
                                .name = "web",
                                .public_id = id,
                                .launch_key_prefix = "wexo_lk_ab",
                                .allowed_origins = {},
                                .enabled = true,
                                .created_at = t,
                                .updated_at = t};
  // Whole texts are compared, so an added, renamed or reordered key fails the test. The timestamps
  // are written without a fraction when it is zero.
  EXPECT_EQ(json::write_json(runtime_channel_json(channel)),
            R"({"allowedOrigins":[],"createdAt":"2030-01-02T03:04:05Z","enabled":true,)"
            R"("id":"00000000-0000-4000-8000-000000000001","launchKeyPrefix":"wexo_lk_ab","name":"web",)"
            R"("projectId":"00000000-0000-4000-8000-000000000001","publicId":"00000000-0000-4000-8000-000000000001",)"
            R"("updatedAt":"2030-01-02T03:04:05Z"})");
  db::RuntimeReleaseRow release{.id = id,
                                .project_id = id,
                                .version = 2,
                                .content_hash = "sha256:h",
                                .manifest = *json::read_json(R"({"z":1,"a":2})"),
                                .created_by = std::nullopt,
                                .created_at = t};
  // The absent creator is written as null; the key is not dropped.
  EXPECT_EQ(json::write_json(runtime_release_json(release)),
            R"({"contentHash":"sha256:h","createdAt":"2030-01-02T03:04:05Z","createdBy":null,)"
            R"("id":"00000000-0000-4000-8000-000000000001","manifest":{"a":2,"z":1},)"
            R"("projectId":"00000000-0000-4000-8000-000000000001","version":2})");
  db::ProjectRuntimeExtensionRow extension{.project_id = id,
                                           .extension_id = "ext",
                                           .enabled = false,
                                           .active_release_ref = "v1",
                                           .metadata = Json::object(),
                                           .created_at = t,
                                           .updated_at = t};
  EXPECT_EQ(json::write_json(project_runtime_extension_json(extension)),
            R"({"activeReleaseRef":"v1","createdAt":"2030-01-02T03:04:05Z","enabled":false,"extensionId":"ext",)"
            R"("metadata":{},"projectId":"00000000-0000-4000-8000-000000000001","updatedAt":"2030-01-02T03:04:05Z"})");
}

}  // namespace runtime_release_models_test
}  // namespace wexo::server::api
