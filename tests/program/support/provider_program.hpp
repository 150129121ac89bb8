#pragma once
// The built program as a Server for the provider connection routes: the App "demo" (owner-1,
// gateway "gw-demo") and "other" (owner-2, gateway "gw-other"), the mock OpenAI-compatible server,
// the OpenClaw stand-in, recorded gateway sessions, and one call per provider request.

#include <optional>
#include <string>
#include <vector>

#include "common/time/timestamp.hpp"
#include "server/auth/provider_secret.hpp"
#include "server/db/provider_connection_rows.hpp"
#include "server/db/query.hpp"
#include "tests/program/support/gateway_program.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/mock_openai_server.hpp"
#include "tests/support/scripted_openclaw_gateway.hpp"

namespace wexo::testing {

class ProviderProgramTest : public GatewayProgramTest {
 protected:
  static constexpr std::string_view kProviderSecretKey = "provider-secret-for-provider-routes";

  ProviderProgramTest() : GatewayProgramTest("provider-routes-admin-key-0123456789", "dep_provider_routes") {}

  // Self-hosted mode, and whether private provider addresses are allowed there.
  virtual bool self_hosted() const { return false; }
  virtual bool allow_private() const { return false; }

  void prepare_home() override {
    GatewayProgramTest::prepare_home();
    home_.env().set("WEXO_PROVIDER_SECRET_KEY", std::string(kProviderSecretKey));
    if (self_hosted()) {
      home_.env().set("WEXO_DEPLOYMENT_MODE", "self-hosted");
      home_.env().set("WEXO_AGENT_GATEWAY_BOOTSTRAP_TOKEN", "provider-routes-bootstrap-token-0123");
      if (allow_private()) home_.env().set("WEXO_ALLOW_PRIVATE_PROVIDER_ADDRESSES", "true");
    }
  }

  void SetUp() override {
    GatewayProgramTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    demo_ = app_with_gateway("demo", "owner-1", "gw-demo");
    other_ = app_with_gateway("other", "owner-2", "gw-other");
  }

  server::db::ProjectRecord app_with_gateway(std::string slug, std::string owner, std::string gateway) {
    server::db::NewProject project{.id = Uuid::new_v4(),
                                   .owner_user_id = std::move(owner),
                                   .slug = std::move(slug),
                                   .name = "Test app",
                                   .gateway_id = std::move(gateway)};
    auto created = io_.run(db_->create_project(std::move(project)));
    if (!created) throw std::runtime_error("create_project: " + created.error().debug());
    return std::move(created).value();
  }

  // A connected session of `gateway` whose metadata lists `providers` (a JSON array).
  Uuid add_session(const std::string& gateway, const std::string& providers, const std::string& agents = "[]") {
    static constexpr sql::Statement q = sql::Statement::both(
        "INSERT INTO agent_gateway_sessions (id, gateway_id, session_id, status, agents, metadata, connected_at, "
        "last_seen_at) VALUES ($1, $2, $3, 'connected', $4, $5, $6, $6)");
    const Uuid id = Uuid::new_v4();
    auto added =
        io_.run(server::db::execute(db_->pool(), q, id, gateway, Uuid::new_v4(), json_text(agents),
                                    json_text(R"({"providers":)" + providers + "}"), from_unix_ms(1'700'000'000'000)));
    if (!added) throw std::runtime_error("add_session: " + added.error().debug());
    return id;
  }
  void end_session(const Uuid& id) {
    static constexpr sql::Statement q =
        sql::Statement::both("UPDATE agent_gateway_sessions SET status = 'disconnected' WHERE id = $1");
    exec(q, id);
  }

  // A connection written straight into the store (no checks), with `secrets` enciphered.
  server::db::ProviderConnectionRow store(const std::string& app, const std::string& key,
                                          const std::string& source_kind, const std::string& type,
                                          const std::string& base_url, const std::string& config = "{}",
                                          const std::string& secrets = "{}", const std::string& status = "configured") {
    server::db::NewProviderConnection connection{
        .provider_key = key,
        .source_kind = source_kind,
        .source_key = source_kind == "registry" ? type : key,
        .name = "Provider " + key,
        .provider_type = type,
        .base_url = base_url,
        .config = json_text(config),
        .encrypted_secret_json = server::auth::encrypt_provider_secret(secrets, kProviderSecretKey).value(),
        .secret_keys = {},
        .status = status};
    auto stored = io_.run(db_->upsert_provider_connection(app, std::move(connection)));
    if (!stored) throw std::runtime_error("upsert_provider_connection: " + stored.error().debug());
    return std::move(stored).value();
  }
  server::db::ProviderConnectionSecretRow stored(const std::string& key, const std::string& app = "demo") {
    auto row = io_.run(db_->get_provider_connection_with_secret(app, key));
    if (!row) throw std::runtime_error("get_provider_connection_with_secret: " + row.error().debug());
    return std::move(row).value();
  }

  std::string providers_path(const std::string& app = "demo") const { return "/v1/apps/" + app + "/providers"; }
  Answer test_provider(const std::string& key, const std::string& app = "demo") {
    return call("POST", providers_path(app) + "/" + key + "/test", std::nullopt);
  }
  Answer create(const std::string& body, std::optional<std::string> authorization = kAsAdmin) {
    return call("POST", providers_path(), body, std::move(authorization));
  }
  Answer update(const std::string& key, const std::string& body) {
    return call("PATCH", providers_path() + "/" + key, body);
  }

  server::db::ProjectRecord demo_;
  server::db::ProjectRecord other_;
  MockOpenAiServer mock_{io_.executor()};
  ScriptedOpenClawGateway openclaw_{io_.executor()};
};

}  // namespace wexo::testing
