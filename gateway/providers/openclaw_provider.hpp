#pragma once
// OpenClawProvider: serves relayed invocations for agents that live in an OpenClaw Gateway on this
// machine. Each call posts one chat completion request to "/v1/chat/completions" and returns the
// reply object (or, for a pass-through input with "messages", the completion itself). Every failure
// is kind 0; invoke_with_activity and invoke_cancellable are the interface's defaults.
//
//   auto provider = OpenClawProvider::create("openclaw", endpoint, token);
//   auto result = co_await provider->invoke_cancellable("main", binding, input, 30s, observer, cancellation);

#include "gateway/openclaw/local_endpoint.hpp"
#include "gateway/relay/agent_gateway_provider.hpp"

#include <memory>
#include <optional>
#include <string>

namespace wexo::gateway {

inline constexpr std::string_view kOpenClawChatPath = "/v1/chat/completions";

class OpenClawProvider final : public AgentGatewayProvider {
 public:
  static std::shared_ptr<OpenClawProvider> create(std::string name, openclaw::OpenClawEndpoint endpoint,
                                                  std::optional<std::string> token);

  std::string provider_key() const override { return name_; }
  std::string provider_type() const override { return std::string(openclaw::OPENCLAW_PROVIDER_KIND); }

  // invoke_openclaw_agent; the binding is not read.
  ProviderCall invoke(std::string agent_id, SharedJson binding, SharedJson input,
                      std::chrono::milliseconds timeout) override;

  const openclaw::OpenClawEndpoint& endpoint() const { return endpoint_; }

 private:
  OpenClawProvider(std::string name, openclaw::OpenClawEndpoint endpoint, std::optional<std::string> token)
      : name_(std::move(name)), endpoint_(std::move(endpoint)), token_(std::move(token)) {}

  std::string name_;
  openclaw::OpenClawEndpoint endpoint_;
  std::optional<std::string> token_;
};

// One invocation, in order: the agent id ("invalid agent id length" / "invalid agent id
// characters"), the request body (build_openclaw_chat_request), the POST within `timeout` (the
// request layer's texts), check_openclaw_response_status under "agent invocation", the body as JSON
// ("OpenClaw returned an invalid chat completion"), and openclaw_chat_result.
asio::awaitable<Result<Json, std::string>> invoke_openclaw_agent(openclaw::OpenClawEndpoint endpoint,
                                                                 std::optional<std::string> token, std::string agent_id,
                                                                 SharedJson input, std::chrono::milliseconds timeout);

}  // namespace wexo::gateway
