#pragma once
// The built program as a Server (by default `wexo --server-only` with an Agent Gateway bootstrap
// token), for end-to-end tests of a real gateway joining the Server's local App: finding the connected gateway, importing its agent as a
// profile that deployments may invoke remotely, an App key, and a chat completion through it.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/json/writer.hpp"
#include "server/db/trace_rows.hpp"
#include "tests/program/support/server_program.hpp"

namespace wexo::testing {

template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

class LocalAppGatewayTest : public ServerProgramTest {
 protected:
  LocalAppGatewayTest(std::string admin_key, std::string deployment_id, std::string bootstrap_token)
      : ServerProgramTest(std::move(admin_key), std::move(deployment_id)),
        bootstrap_token_(std::move(bootstrap_token)) {}

  // Sets the bootstrap token (none when it is empty).
  void prepare_home() override {
    if (!bootstrap_token_.empty()) home_.env().set("WEXO_AGENT_GATEWAY_BOOTSTRAP_TOKEN", bootstrap_token_);
  }

  // Starts the program again on the same home and port, once the one before has ended.
  void restart_program() {
    wexo_.reset();
    keep_the_port();
    std::vector<std::string> command{WEXO_BINARY_PATH};
    for (std::string& arg : program_args()) command.push_back(std::move(arg));
    ASSERT_TRUE(start_program(command));
  }

  // The local App's gateways as listed: gateway id and status.
  std::vector<std::pair<std::string, std::string>> local_app_gateways() {
    std::vector<std::pair<std::string, std::string>> out;
    const Answer listed = call("GET", "/v1/apps/local-app/agent-gateways");
    if (listed.status != 200) return out;
    for (const Json& row : listed.json["agentGateways"]) {
      out.emplace_back(row["gatewayId"].get<std::string>(), row["status"].get<std::string>());
    }
    return out;
  }

  // The gateway id of the local App's connected gateway, once there is one.
  std::optional<std::string> connected_gateway() {
    std::optional<std::string> found;
    eventually([&] {
      for (const auto& [id, status] : local_app_gateways()) {
        if (status == "connected") found = id;
      }
      return found.has_value();
    });
    return found;
  }

  // Imports the gateway's agent into the local App, lets its deployments invoke remotely and makes
  // an App key; the profile's slug.
  std::string import_agent(const std::string& gateway_id) {
    const Answer agents = call("GET", "/v1/apps/local-app/agents");
    EXPECT_EQ(agents.status, 200) << agents.body;
    Json import = Json::object();
    for (const Json& agent : agents.json["agents"]) {
      if (agent["gatewayId"] != gateway_id) continue;
      import["gatewayId"] = gateway_id;
      import["agentId"] = agent["id"];
      import["providerKey"] = agent["metadata"]["providerKey"];
    }
    const Answer imported = call("POST", "/v1/apps/local-app/agents/import", json::write_json(import));
    EXPECT_TRUE(imported.status == 200 || imported.status == 201) << imported.body;
    const Answer deployments = call("GET", "/v1/apps/local-app/deployments");
    for (const Json& deployment : deployments.json["deployments"]) {
      const Answer enabled = call("PATCH", "/v1/apps/local-app/deployments/" + deployment["name"].get<std::string>(),
                                  R"({"remoteInvocationEnabled":true})");
      EXPECT_EQ(enabled.status, 200) << enabled.body;
    }
    auto app = io_.run(db_->get_project_by_slug("local-app"));
    EXPECT_TRUE(app.has_value());
    const Answer key = call("POST", "/v1/apps/local-app/api-keys",
                            R"({"name":"driver","projectId":")" + app->id.to_string() + R"("})");
    EXPECT_EQ(key.status, 201) << key.body;
    app_key_ = "Bearer " + key.json["apiKey"]["key"].get<std::string>();
    return imported.json["profile"]["slug"].get<std::string>();
  }

  Answer chat(const std::string& profile) {
    return call("POST", "/local-app/v1/chat/completions",
                R"({"model":")" + profile + R"(","messages":[{"role":"user","content":"Hello"}]})", app_key_);
  }

  std::vector<server::db::EndpointTraceListRow> traces() {
    server::db::EndpointTraceFilter filter;
    auto rows = io_.run(db_->list_endpoint_traces(filter));
    if (!rows) throw std::runtime_error(rows.error().debug());
    return std::move(rows).value();
  }

  std::string bootstrap_token_;
  std::string app_key_;
};

}  // namespace wexo::testing
