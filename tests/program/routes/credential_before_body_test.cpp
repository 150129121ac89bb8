// A large body (declared longer than 64 KiB, or chunked) to a route whose guard refuses the
// request's token is answered from the request's head with the guard's own refusal, the one a small
// body gets once it is read: a junk token, a well-formed token nobody holds and a forged deployment
// credential, for each kind of guard. A token the guard admits goes on to the route, which reads
// the body.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "server/auth/deployment_credential.hpp"
#include "tests/program/support/gateway_program.hpp"
#include "tests/support/raw_socket.hpp"

namespace wexo::cli {
namespace credential_before_body_test {

using wexo::testing::RawConnection;
using DeploymentOperation = server::auth::DeploymentOperation;

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kDeclared = 30 * 1024 * kKiB;  // what the refused callers declare
constexpr const char* kOwner = "head-owner";
constexpr const char* kExtensionCredential = "ext-head-credential-0123456789abcdef";

// One route of a guard, with a small body its handler reads without fault, so that the guard
// answers first; the large body is the same text padded with white space.
struct Case {
  const char* guard;
  const char* method;
  std::string path;
  std::string body;
  std::vector<std::string> refused;  // Authorization values the guard refuses
  std::string admitted;              // one it admits (none: no such case)
  int admitted_status = 0;           // the route's answer to the large body with it
};

std::string padded(const std::string& body) { return body + std::string(256 * kKiB, ' '); }

std::string head(const Case& c, const std::string& authorization, bool chunked) {
  std::string text =
      fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n", c.method, c.path);
  text += chunked ? std::string("Transfer-Encoding: chunked\r\n") : fmt::format("Content-Length: {}\r\n", kDeclared);
  return text + "Authorization: " + authorization + "\r\n\r\n";
}

std::string chunk(std::string_view bytes) { return fmt::format("{:x}\r\n{}\r\n", bytes.size(), bytes); }

class GuardBeforeBody : public wexo::testing::GatewayProgramTest {
 protected:
  GuardBeforeBody() : GatewayProgramTest("credential-head-admin-key-0123456789", "dep_credential_head") {}

  void prepare_home() override {
    GatewayProgramTest::prepare_home();
    wexo::testing::write_text_file(
        home_.wexo() / "extensions" / "ext-head.json",
        R"({"schemaVersion":1,"id":"ext-head","name":"Extension","protocol":"wexo.runtime-extension/1",)"
        R"("capabilities":["runtime.rpc"],"rpcMethods":["ping"]})");
  }
  std::string extra_config() override {
    return fmt::format(
        "\n[[server.runtime_extensions]]\nmanifest = \"extensions/ext-head.json\"\nbase_url = "
        "\"http://127.0.0.1:9/\"\ncredential = \"{}\"\n",
        kExtensionCredential);
  }

  std::vector<Case> cases() {
    const auto app = add_app("head-app", kOwner);
    const std::string device = device_token("gw-head", kOwner);
    const Answer bound = call("PUT", "/v1/apps/head-app/extensions/runtime", R"({"extensionId":"ext-head"})");
    if (bound.status != 200) throw std::runtime_error("PUT extensions/runtime: " + bound.body);
    const Answer made = call("POST", "/v1/api-keys",
                             R"({"projectId":")" + app.id.to_string() +
                                 R"(","permissions":{"chatCompletions":"access","embeddings":"none","speech":"none",)"
                                 R"("transcriptions":"none","realtime":"none","runtime":"none","agents":"none",)"
                                 R"("project":"read"}})");
    if (made.status != 201) throw std::runtime_error("POST /v1/api-keys: " + made.body);
    const std::string key = "Bearer " + made.json["apiKey"]["key"].get<std::string>();
    const std::string owner = credential(kOwner, {DeploymentOperation::project_write});
    // Signed with another deployment's key: well formed, and no credential of this Server.
    const auto other = server::auth::derive_credential_signing_key("another-admin-key-0123456789", deployment_id_);
    const std::string forged =
        "Bearer " + server::auth::issue_deployment_credential(
                        other, server::auth::DeploymentClaims{kOwner, "issuer", {DeploymentOperation::project_write}},
                        std::chrono::system_clock::now())
                        ->credential;
    const std::string junk = "Bearer junk";
    const std::string unknown_key = "Bearer wexo_pk_" + std::string(64, 'a');
    const std::string unknown_device = "Bearer wexo_gc_" + std::string(64, 'b');
    const std::string trace = Uuid::new_v4().to_string();
    const std::string effect = R"({"profileId":")" + Uuid::new_v4().to_string() + R"(","profileVersionId":")" +
                               Uuid::new_v4().to_string() +
                               R"(","capability":"chat","operationId":"op-1","input":null})";
    return {
        {"operator", "GET", "/v1/apps", "{}", {junk, forged, unknown_key}, admin(), 200},
        {"App operator", "POST", "/v1/apps/head-app/runtime-releases", "{}", {junk, forged}, owner, 400},
        {"App operator, unknown App", "POST", "/v1/apps/no-such-app/runtime-releases", "{}", {junk, forged}, "", 0},
        {"App operator by id", "PATCH", "/v1/apps/" + app.id.to_string(), "{}", {junk, forged}, owner, 200},
        {"project key", "POST", "/head-app/v1/chat/completions", "{}", {junk, unknown_key, forged}, key, 400},
        {"trace reader", "GET", "/v1/apps/head-app/traces", "{}", {junk, unknown_key, forged}, key, 200},
        {"project key or credential",
         "POST",
         "/head-app/v1/traces/" + trace + "/feedback",
         R"({"event":"OUTPUT_ACCEPTED","outcome":"pass"})",
         {junk, unknown_key, forged},
         owner,
         413},  // over the route's 16 KiB, once read
        {"operator (guest claim)", "POST", "/v1/guest/claim", R"({"claimToken":"x"})", {junk, forged}, "", 0},
        {"project key (guest enrollment)",
         "POST",
         "/v1/guest/agent-gateway-enrollments",
         "{}",
         {junk, unknown_key, forged},
         "",
         0},
        {"runtime caller", "POST", "/head-app/v1/rpc", "{}", {junk, unknown_key, forged}, admin(), 409},
        {"runtime extension",
         "POST",
         "/v1/runtime-extensions/ext-head/projects/" + app.id.to_string() + "/invoke",
         effect,
         {junk, unknown_key, "Bearer ext-head-credential-0123456789abcdeX"},
         std::string("Bearer ") + kExtensionCredential,
         400},  // the effect's profile is no profile of the App
        {"gateway credential",
         "GET",
         "/v1/agent-gateway/runtime-config",
         "{}",
         {junk, unknown_device, forged},
         device,
         200},
    };
  }
};

TEST_P(GuardBeforeBody, ALargeBodyWithATokenTheGuardRefusesHasTheGuardsAnswerFromItsHead) {
  for (const Case& c : cases()) {
    for (const std::string& authorization : c.refused) {
      SCOPED_TRACE(fmt::format("{}: {} {} with {:.24}", c.guard, c.method, c.path, authorization));
      const Answer by_guard = call(c.method, c.path, c.body, authorization);
      ASSERT_TRUE(by_guard.status == 400 || by_guard.status == 401 || by_guard.status == 403 || by_guard.status == 404)
          << by_guard.status << " " << by_guard.body;
      const Answer early = call(c.method, c.path, padded(c.body), authorization);
      EXPECT_EQ(early.status, by_guard.status) << early.body;
      EXPECT_EQ(early.code(), by_guard.code());
      EXPECT_EQ(early.message(), by_guard.message());

      // Only the head and the first bytes are sent (chunked, past the 64 KiB a chunked body must
      // reach to be known large): the answer comes, and the connection is done with, while the
      // rest of the body never arrives.
      const std::string status_line = fmt::format("HTTP/1.1 {} ", by_guard.status);
      for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "Content-Length");
        RawConnection caller = RawConnection::connect(port_);
        const std::string first =
            chunked ? fmt::format("{:x}\r\n", kDeclared) + std::string(80 * kKiB, ' ') : std::string(16 * kKiB, ' ');
        ASSERT_TRUE(caller.send_all(head(c, authorization, chunked) + first));
        const std::string answer = caller.read_until(by_guard.message());
        EXPECT_EQ(answer.rfind(status_line, 0), 0u) << answer.substr(0, 300);
        EXPECT_NE(answer.find(by_guard.code()), std::string::npos) << answer.substr(0, 300);
        EXPECT_TRUE(caller.wait_closed(std::chrono::seconds(5)));
      }
    }
  }
}

TEST_P(GuardBeforeBody, ALargeBodyWithATokenTheGuardAdmitsIsReadByTheRoute) {
  for (const Case& c : cases()) {
    if (c.admitted.empty()) continue;
    SCOPED_TRACE(fmt::format("{}: {} {}", c.guard, c.method, c.path));
    const std::string body = padded(c.body);
    const Answer answer = call(c.method, c.path, body, c.admitted);
    EXPECT_EQ(answer.status, c.admitted_status) << answer.body.substr(0, 300);

    // Chunked, in two chunks.
    RawConnection caller = RawConnection::connect(port_);
    const std::size_t half = body.size() / 2;
    ASSERT_TRUE(caller.send_all(head(c, c.admitted, true) + chunk(std::string_view(body).substr(0, half)) +
                                chunk(std::string_view(body).substr(half)) + "0\r\n\r\n"));
    const std::string chunked = caller.read_until("\r\n\r\n");
    EXPECT_EQ(chunked.rfind(fmt::format("HTTP/1.1 {} ", c.admitted_status), 0), 0u) << chunked.substr(0, 300);
  }
}

INSTANTIATE_TEST_SUITE_P(Dialects, GuardBeforeBody, ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace credential_before_body_test
}  // namespace wexo::cli
