#pragma once
// A gateway with its own machine key connected to the built program over
// /v1/agent-gateway/connect, admitted by a device token the test issued for it.

#include <optional>
#include <string>

#include "common/json/value.hpp"
#include "gateway/identity/machine_identity.hpp"
#include "gateway/protocol/gateway_message.hpp"
#include "gateway/protocol/machine_proof.hpp"
#include "gateway/protocol/protocol_id.hpp"
#include "tests/support/scripted_gateway_client.hpp"

namespace wexo::testing {

class LiveGateway {
 public:
  LiveGateway(boost::asio::any_io_executor executor, const std::string& url, gateway::MachineIdentity identity,
              std::string device_token)
      : client(std::move(executor), url), identity_(std::move(identity)), token_(std::move(device_token)) {}

  // Answers the challenge with a hello; true once the Server welcomed it.
  bool hello() {
    if (!client.wait_for([](const auto& frames) { return !event_frames(frames, "gateway.challenge").empty(); })) {
      return false;
    }
    const Json payload = client.events("gateway.challenge").front()["payload"];
    const std::string nonce = payload.value("nonce", "");
    const std::uint64_t timestamp = payload.value("timestamp", std::uint64_t{0});
    const std::string audience = payload.value("audience", "");
    const std::string proof = protocol::build_machine_proof_message(audience, nonce, timestamp, timestamp,
                                                                    identity_.machine_id, std::nullopt, token_);
    protocol::HelloParams params{.protocol = std::string(protocol::WEXO_AGENT_GATEWAY_PROTOCOL),
                                 .metadata = Json::object(),
                                 .machine = {.id = identity_.machine_id,
                                             .public_key = identity_.public_key,
                                             .signature = identity_.sign_machine_proof(proof).value(),
                                             .signed_at = timestamp},
                                 .auth = {.device_token = token_}};
    const auto text =
        protocol::encode_gateway_message(protocol::AgentGatewayMessage(protocol::AgentGatewayMessage::Hello{params}));
    if (!text || !client.send_text(*text)) return false;
    return client.wait_for([](const auto& frames) {
      for (const Json& frame : frames) {
        if (frame.value("type", "") == "res" && frame.value("id", "") == "gateway.hello") return true;
      }
      return false;
    });
  }
  std::size_t config_changes() const { return client.events("runtime.config.changed").size(); }

  ScriptedGatewayClient client;

 private:
  gateway::MachineIdentity identity_;
  std::string token_;
};

}  // namespace wexo::testing
