#pragma once
// The built program as a Server for the routes that write profile versions, rollouts and imports:
// ServerProgramTest with the Apps "demo" (owner-1) and "other" (owner-2), the OpenClaw stand-in as
// the provider connection "claw" of "demo", and one call per profile request.

#include <string>
#include <vector>

#include "server/auth/provider_secret.hpp"
#include "server/db/provider_connection_rows.hpp"
#include "tests/program/support/server_program.hpp"
#include "tests/support/scripted_openclaw_gateway.hpp"

namespace wexo::testing {

class ProfileWritesProgramTest : public ServerProgramTest {
 protected:
  static constexpr std::string_view kProviderSecretKey = "provider-secret-for-profile-writes";

  ProfileWritesProgramTest() : ServerProgramTest("profile-writes-admin-key-0123456789", "dep_profile_writes") {}

  void prepare_home() override { home_.env().set("WEXO_PROVIDER_SECRET_KEY", std::string(kProviderSecretKey)); }

  void SetUp() override {
    ServerProgramTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    demo_ = add_app("demo", "owner-1");
    other_ = add_app("other", "owner-2");
    connect_provider("demo", "claw", "openclaw", gateway_.url());
  }

  void connect_provider(const std::string& app, const std::string& key, const std::string& type,
                        const std::string& base_url = "") {
    server::db::NewProviderConnection connection{
        .provider_key = key,
        .source_kind = "registry",
        .source_key = type,
        .name = "Provider",
        .provider_type = type,
        .base_url = base_url,
        .encrypted_secret_json =
            server::auth::encrypt_provider_secret(R"({"token":"gateway-token"})", kProviderSecretKey).value(),
        .secret_keys = {"token"},
        .status = "configured"};
    auto stored = io_.run(db_->upsert_provider_connection(app, std::move(connection)));
    ASSERT_TRUE(stored.has_value()) << stored.error().debug();
  }

  std::string profile_path(const std::string& profile, const std::string& app = "demo") const {
    return "/v1/apps/" + app + "/profiles/" + profile;
  }
  // A profile of `app` made through its route with `extra` members (a JSON fragment starting with a
  // comma, or empty); its creation answer.
  Json made(const std::string& slug, const std::string& extra = "", const std::string& app = "demo") {
    const Answer answer = call("POST", "/v1/apps/" + app + "/profiles",
                               R"({"name":"Profile )" + slug + R"(","slug":")" + slug + "\"" + extra + "}");
    EXPECT_EQ(answer.status, 201) << answer.body;
    return answer.json;
  }
  // POST .../versions with `body`; the answer.
  Answer add_version(const std::string& profile, const std::string& body = "{}",
                     std::optional<std::string> authorization = kAsAdmin) {
    return call("POST", profile_path(profile) + "/versions", body, std::move(authorization));
  }
  // A new version's id; the request must succeed.
  std::string version(const std::string& profile, const std::string& body = "{}") {
    const Answer answer = add_version(profile, body);
    EXPECT_EQ(answer.status, 201) << answer.body;
    return answer.json["version"]["id"].get<std::string>();
  }
  Answer archive(const std::string& profile, const std::string& version_id, const std::string& app = "demo") {
    return call("POST", profile_path(profile, app) + "/versions/" + version_id + "/archive", std::nullopt);
  }
  // PUT .../rollout with allocations "id:weight".
  Answer rollout(const std::string& profile, const std::vector<std::pair<std::string, std::int64_t>>& allocations,
                 const std::string& app = "demo") {
    std::string body = R"({"allocations":[)";
    for (std::size_t i = 0; i < allocations.size(); ++i) {
      if (i > 0) body += ",";
      body += R"({"versionId":")" + allocations[i].first + R"(","weightBps":)" + std::to_string(allocations[i].second) +
              "}";
    }
    return call("PUT", profile_path(profile, app) + "/rollout", body + "]}");
  }
  // The profile detail document.
  Json detail(const std::string& profile) {
    const Answer answer = call("GET", profile_path(profile));
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.json;
  }
  // The detail's rollout as "version id:weight" in its order.
  std::vector<std::string> rollout_of(const std::string& profile) {
    std::vector<std::string> out;
    const Json document = detail(profile);
    for (const Json& row : document["rollout"]) {
      out.push_back(row["profileVersionId"].get<std::string>() + ":" + std::to_string(row["weightBps"].get<int>()));
    }
    return out;
  }

  server::db::ProjectRecord demo_;
  server::db::ProjectRecord other_;
  ScriptedOpenClawGateway gateway_{io_.executor()};
};

}  // namespace wexo::testing
