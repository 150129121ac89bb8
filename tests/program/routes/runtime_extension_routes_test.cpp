// The runtime extension management routes of the built program: `wexo --server-only` in a fresh HOME
// whose config.toml names one extension (a manifest file and a credential file), on SQLite and on
// PostgreSQL. Apps are made through the database handle of the test; every request goes over
// loopback HTTP.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "tests/program/support/server_program.hpp"

namespace wexo::cli {
namespace runtime_extension_routes_test {

constexpr std::string_view kAdminKey = "runtime-extension-routes-admin-key-0123";
constexpr std::string_view kDeploymentId = "dep_runtime_extension_routes";
// Written to disk by prepare_home and parsed again as the expected listing, so the two cannot
// drift apart. The id in it is repeated by hand in the PUT bodies below and has to change with
// them.
constexpr std::string_view kManifest =
    R"({"schemaVersion":1,"id":"acme.runtime","name":"Acme runtime","protocol":"wexo.runtime-extension/1",)"
    R"("capabilities":["runtime.rpc","runtime.events"],"rpcMethods":["session.start","session.stop"]})";

class RuntimeExtensionRoutes : public wexo::testing::ServerProgramTest {
 protected:
  RuntimeExtensionRoutes() : ServerProgramTest(std::string(kAdminKey), std::string(kDeploymentId)) {}

  void prepare_home() override {
    // This path and the one below must match the relative paths in extra_config, which are written
    // as seen from home_.wexo().
    wexo::testing::write_text_file(home_.wexo() / "extensions" / "acme.json", kManifest);
    // The credential sits between two leading blanks and a newline, so the program has to start
    // with whitespace around it.
    wexo::testing::write_text_file(home_.wexo() / "acme.key", "  acme-extension-credential-0123456789\n");
  }
  std::string extra_config() override {
    // The double brackets add one entry to a TOML array of tables, and the leading newline keeps
    // the header on a line of its own whatever the config text before it ends with. No test
    // expects an answer from the base_url address.
    return "\n[[server.runtime_extensions]]\n"
           "manifest = \"extensions/acme.json\"\n"
           "base_url = \"http://127.0.0.1:9/acme\"\n"
           "credential_file = \"acme.key\"\n";
  }
  void SetUp() override {
    ServerProgramTest::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function alone, so it has to be
    // asked for here before the database is used.
    if (IsSkipped() || HasFatalFailure()) return;
    // The two Apps have different owners, which lets the access test present a valid credential
    // that belongs to the wrong one.
    demo_ = add_app("demo", "owner-1", "Extension app");
    other_ = add_app("other", "owner-2", "Extension app");
  }

  Answer put(const std::string& body, std::optional<std::string> authorization = kAsAdmin) {
    return call("PUT", "/v1/apps/demo/extensions/runtime", body, std::move(authorization));
  }
  // The binding a PUT answered; the test fails unless it was 200.
  Json stored(const std::string& body) {
    // A wrong status is recorded without stopping the test. The substr calls keep the 64 KiB
    // metadata bodies out of the failure text.
    const Answer answer = put(body);
    EXPECT_EQ(answer.status, 200) << body.substr(0, 200) << "\n" << answer.body.substr(0, 300);
    return answer.json["runtimeExtension"];
  }
  // Reads as the admin key. The result is JSON null while the App has no binding, because that GET
  // is a 200 and not a 404.
  Json current() {
    const Answer answer = call("GET", "/v1/apps/demo/extensions/runtime");
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.json["runtimeExtension"];
  }

  server::db::ProjectRecord demo_;
  server::db::ProjectRecord other_;
};

TEST_P(RuntimeExtensionRoutes, ListsTheConfiguredManifestsToTheAdminKeyAlone) {
  const Answer listed = call("GET", "/v1/runtime-extensions");
  ASSERT_EQ(listed.status, 200) << listed.body;
  const Json& manifests = listed.json["runtimeExtensions"];
  ASSERT_TRUE(manifests.is_array()) << listed.body;
  ASSERT_EQ(manifests.size(), 1u) << listed.body;
  // Compares parsed values, not text. Equality also shows that the base_url and credential_file of
  // the config entry are not added to the listed manifest.
  EXPECT_TRUE(json::json_equal(manifests[0], *json::read_json(kManifest))) << listed.body;
  EXPECT_EQ(listed.json.size(), 1u) << listed.body;

  using server::auth::DeploymentOperation;
  // The first nullopt is the body, the second the authorization. A missing credential gives 401,
  // while the valid deployment credentials below give 403.
  EXPECT_EQ(call("GET", "/v1/runtime-extensions", std::nullopt, std::nullopt).status, 401);
  for (const DeploymentOperation operation : {DeploymentOperation(DeploymentOperation::deployment_read),
                                              DeploymentOperation(DeploymentOperation::deployment_write)}) {
    const Answer refused = call("GET", "/v1/runtime-extensions", std::nullopt, credential("owner-1", {operation}));
    EXPECT_EQ(refused.status, 403) << refused.body;
    EXPECT_EQ(refused.code(), "FORBIDDEN");
  }
}

TEST_P(RuntimeExtensionRoutes, APutReplacesTheWholeBinding) {
  const Answer none = call("GET", "/v1/apps/demo/extensions/runtime");
  ASSERT_EQ(none.status, 200) << none.body;
  // Having no binding is an ordinary state for GET; DELETE in the same state answers 404.
  EXPECT_EQ(none.body, R"({"runtimeExtension":null})");

  const Json first = stored(R"({"extensionId":"acme.runtime"})");
  EXPECT_EQ(first["projectId"], demo_.id.to_string());
  EXPECT_EQ(first["extensionId"], "acme.runtime");
  EXPECT_EQ(first["enabled"], true);
  EXPECT_TRUE(first["activeReleaseRef"].is_null());
  EXPECT_EQ(json::write_json(first["metadata"]), "{}");
  EXPECT_TRUE(first["createdAt"].get<std::string>().ends_with("Z")) << first["createdAt"];
  // PUT answers the binding as it is stored: a GET afterwards gives the same JSON.
  EXPECT_EQ(json::write_json(current()), json::write_json(first));

  // The reference is trimmed, " r1 " becoming "r1". The metadata is sent as tier then limits but
  // compared as limits then tier, since the expected text follows the order in which write_json
  // emits the parsed object.
  const Json disabled = stored(R"({"extensionId":"acme.runtime","enabled":false,"activeReleaseRef":" r1 ",)"
                               R"("metadata":{"tier":"gold","limits":{"rps":2}}})");
  EXPECT_EQ(disabled["enabled"], false);
  EXPECT_EQ(disabled["activeReleaseRef"], "r1");
  EXPECT_EQ(json::write_json(disabled["metadata"]), R"({"limits":{"rps":2},"tier":"gold"})");
  // Replacing a binding keeps its creation time, so a PUT over an existing one must not delete it
  // and insert a fresh one with a new createdAt.
  EXPECT_EQ(disabled["createdAt"], first["createdAt"]);

  // Left out, every field takes its default again.
  const Json again = stored(R"({"extensionId":"acme.runtime"})");
  EXPECT_EQ(again["enabled"], true);
  EXPECT_TRUE(again["activeReleaseRef"].is_null());
  EXPECT_EQ(json::write_json(again["metadata"]), "{}");
  EXPECT_EQ(again["createdAt"], first["createdAt"]);
  // An explicit null means the same as leaving the reference out. Metadata differs: its null is
  // refused in the next test.
  EXPECT_EQ(stored(R"({"extensionId":"acme.runtime","activeReleaseRef":null})")["activeReleaseRef"], nullptr);
}

TEST_P(RuntimeExtensionRoutes, ChecksTheReleaseReferenceTheMetadataAndTheExtension) {
  // 512 characters is the longest accepted reference; the refused cases try 513.
  const std::string ref512(512, 'r');
  EXPECT_EQ(stored(R"({"extensionId":"acme.runtime","activeReleaseRef":")" + ref512 + "\"}")["activeReleaseRef"],
            ref512);
  // {"k":"..."} is 8 bytes around the text; the body's own blanks do not count.
  const auto metadata_of = [](std::size_t compact_bytes) {
    // For 65536 this makes 65528 letters. The text sent is 65541 bytes with its blanks and still
    // passes, because the limit applies to the compact form. An argument below 8 would wrap the
    // unsigned subtraction.
    return R"({ "k" :  ")" + std::string(compact_bytes - 8, 'm') + "\" }";
  };
  // This binding replaces the one with the long reference and is the state that must survive the
  // refusals below.
  const Json fits =
      stored(R"({"extensionId":"acme.runtime","activeReleaseRef":"kept","metadata":)" + metadata_of(65536) + "}");
  EXPECT_EQ(json::write_json(fits["metadata"]).size(), 65536u);

  struct Case {
    std::string body;
    std::string message;
  };
  // Left open on purpose: each case that uses it appends one more member and the closing brace.
  const std::string bad = R"({"extensionId":"acme.runtime",)";
  // A reference of blanks fails like an empty one, as nothing is left after trimming. The
  // extension id gets no such treatment: a capital letter or a trailing blank makes it an unknown
  // id.
  const std::vector<Case> refused = {
      {bad + R"("activeReleaseRef":""})", "activeReleaseRef is invalid"},
      {bad + R"("activeReleaseRef":"   "})", "activeReleaseRef is invalid"},
      {bad + R"("activeReleaseRef":")" + std::string(513, 'r') + "\"}", "activeReleaseRef is invalid"},
      {bad + R"("metadata":null})", "runtime extension metadata must be an object"},
      {bad + R"("metadata":[]})", "runtime extension metadata must be an object"},
      {bad + R"("metadata":"x"})", "runtime extension metadata must be an object"},
      {bad + R"("metadata":5})", "runtime extension metadata must be an object"},
      {bad + R"("metadata":)" + metadata_of(65537) + "}", "runtime extension metadata is too large"},
      {R"({"extensionId":"Acme.Runtime"})", "runtime extension is not configured"},
      {R"({"extensionId":"acme.runtime "})", "runtime extension is not configured"},
  };
  for (const auto& c : refused) {
    // Cut to 80 characters because one body carries more than 64 KiB.
    SCOPED_TRACE(c.body.substr(0, 80));
    const Answer answer = put(c.body);
    EXPECT_EQ(answer.status, 400) << answer.body.substr(0, 300);
    EXPECT_EQ(answer.code(), "INVALID_REQUEST");
    EXPECT_EQ(answer.message(), c.message);
  }
  // Nothing refused was written.
  EXPECT_EQ(json::write_json(current()), json::write_json(fits));
}

TEST_P(RuntimeExtensionRoutes, DeletesAnExistingBindingOnly) {
  const Answer unbound = call("DELETE", "/v1/apps/demo/extensions/runtime");
  EXPECT_EQ(unbound.status, 404) << unbound.body;
  EXPECT_EQ(unbound.code(), "NOT_FOUND");

  stored(R"({"extensionId":"acme.runtime","activeReleaseRef":"r1"})");
  const Answer removed = call("DELETE", "/v1/apps/demo/extensions/runtime");
  EXPECT_EQ(removed.status, 204) << removed.body;
  EXPECT_EQ(removed.body, "");
  // After the delete the App reads as it did before its first PUT, and a second DELETE is a 404
  // again.
  EXPECT_TRUE(current().is_null());
  EXPECT_EQ(call("DELETE", "/v1/apps/demo/extensions/runtime").status, 404);
}

TEST_P(RuntimeExtensionRoutes, OnlyTheAdminKeyAndTheOwnersCredentialManageTheBinding) {
  using server::auth::DeploymentOperation;
  const std::string body = R"({"extensionId":"acme.runtime"})";
  struct Route {
    std::string method;
    std::optional<std::string> body;
  };
  const std::vector<Route> routes = {{"GET", std::nullopt}, {"PUT", body}, {"DELETE", std::nullopt}};
  for (const auto& route : routes) {
    SCOPED_TRACE(route.method);
    // An unknown slug: no credential is refused before any lookup; the admin key learns it is unknown.
    const Answer anonymous = call(route.method, "/v1/apps/nowhere/extensions/runtime", route.body, std::nullopt);
    EXPECT_EQ(anonymous.status, 401) << anonymous.body;
    EXPECT_EQ(anonymous.code(), "UNAUTHORIZED");
    const Answer unknown = call(route.method, "/v1/apps/nowhere/extensions/runtime", route.body);
    EXPECT_EQ(unknown.status, 404) << unknown.body;
    EXPECT_EQ(unknown.code(), "NOT_FOUND");
    // The credential carries project_write, so the refusal rests on ownership and not on a missing
    // operation. The demo App has no binding yet, and DELETE still answers 403 rather than 404.
    const Answer stranger = call(route.method, "/v1/apps/demo/extensions/runtime", route.body,
                                 credential("owner-2", {DeploymentOperation::project_write}));
    EXPECT_EQ(stranger.status, 403) << stranger.body;
    EXPECT_EQ(stranger.code(), "FORBIDDEN");
  }
  const std::string owner_reads = credential("owner-1", {DeploymentOperation::project_read});
  const std::string owner_writes = credential("owner-1", {DeploymentOperation::project_write});
  EXPECT_EQ(call("PUT", "/v1/apps/demo/extensions/runtime", body, owner_reads).status, 403);
  // Neither the stranger's PUT in the loop nor the owner's read-only one left a binding behind.
  EXPECT_TRUE(current().is_null());
  const Answer put_by_owner = call("PUT", "/v1/apps/demo/extensions/runtime", body, owner_writes);
  EXPECT_EQ(put_by_owner.status, 200) << put_by_owner.body;
  // project_read is enough for GET, though the same credential was just refused for PUT.
  const Answer read_by_owner = call("GET", "/v1/apps/demo/extensions/runtime", std::nullopt, owner_reads);
  EXPECT_EQ(read_by_owner.status, 200) << read_by_owner.body;
  EXPECT_EQ(read_by_owner.json["runtimeExtension"]["extensionId"], "acme.runtime");
  // The owner of the other App reaches its own binding, not this one.
  EXPECT_EQ(call("GET", "/v1/apps/other/extensions/runtime", std::nullopt,
                 credential("owner-2", {DeploymentOperation::project_read}))
                .body,
            R"({"runtimeExtension":null})");
  EXPECT_EQ(call("DELETE", "/v1/apps/demo/extensions/runtime", std::nullopt, owner_writes).status, 204);
}

// Runs each test above once per dialect, with program_dialect_name supplying the suffix of the
// test name.
INSTANTIATE_TEST_SUITE_P(Dialects, RuntimeExtensionRoutes,
                         ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace runtime_extension_routes_test
}  // namespace wexo::cli
