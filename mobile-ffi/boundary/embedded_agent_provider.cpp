#include "mobile-ffi/boundary/embedded_agent_provider.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <limits>

#include "common/json/member.hpp"
#include "common/text/unicode.hpp"
#include "gateway/relay/spawned_call.hpp"

namespace wexo::mobile_ffi {

using gateway::PROVIDER_CALL_FAILED;
using gateway::PROVIDER_CALL_TIMED_OUT;
using gateway::ProviderCall;
using gateway::ProviderCallError;
using gateway::ProviderCallResult;
using gateway::SharedJson;
using runtime::RuntimeError;

namespace {

ProviderCallResult failed(std::string message, std::uint8_t kind = PROVIDER_CALL_FAILED) {
  return unexpected(ProviderCallError{std::move(message), kind});
}

// The session's result of one run of the runtime.
ProviderCallResult result_of(Result<runtime::InvocationOutput, RuntimeError> outcome) {
  if (!outcome) {
    const RuntimeError& error = outcome.error();
    return failed(error.public_message(),
                  error.is<RuntimeError::IdleTimeout>() ? PROVIDER_CALL_TIMED_OUT : PROVIDER_CALL_FAILED);
  }
  return embedded_output_value(outcome->data);
}

// The configured endpoint: `runtimeEndpoint`, or only without that member `source.runtimeEndpoint`;
// a string, trimmed, not empty.
std::optional<std::string> configured_endpoint(const Json& binding) {
  const Json* configured = json::find_member(binding, "runtimeEndpoint");
  if (configured == nullptr) {
    if (const Json* source = json::find_member(binding, "source"))
      configured = json::find_member(*source, "runtimeEndpoint");
  }
  if (configured == nullptr || !configured->is_string()) return std::nullopt;
  const std::string_view trimmed = trim_whitespace(configured->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string session_of(const Json& binding) {
  const Json* session = json::find_member(binding, "sessionId");
  if (session != nullptr && session->is_string() && !trim_whitespace(session->get_ref<const std::string&>()).empty()) {
    return session->get<std::string>();
  }
  return "gateway-session";
}

// The caller's time limit as a deadline of the runtime's clock; none when it cannot be represented.
std::optional<async::Clock::steady_time> deadline_of(const async::Clock& clock, std::chrono::milliseconds limit) {
  using Steady = async::Clock::duration;
  if (limit > std::chrono::duration_cast<std::chrono::milliseconds>(Steady::max())) return std::nullopt;
  const async::Clock::steady_time deadline = clock.deadline_after(std::chrono::duration_cast<Steady>(limit));
  if (deadline == async::Clock::steady_time::max()) return std::nullopt;
  return deadline;
}

asio::awaitable<ProviderCallResult> run_traced(runtime::RuntimeApplication runtime, runtime::InvocationInput input,
                                               runtime::InvocationCancellation cancellation,
                                               runtime::InvocationObserver observer) {
  asio::awaitable<Result<runtime::InvocationOutput, RuntimeError>> running =
      runtime.invoke(std::move(input), std::move(cancellation), std::move(observer));
  Result<runtime::InvocationOutput, RuntimeError> outcome = co_await std::move(running);
  co_return result_of(std::move(outcome));
}

}  // namespace

Json embedded_output_value(const runtime::InvocationData& data) {
  if (const auto* json = data.get_if<runtime::InvocationJson>()) return json->value;
  const Bytes& bytes = data.get_if<runtime::InvocationBinary>()->bytes;
  Json list = Json::array();
  for (const std::uint8_t byte : bytes) list.push_back(static_cast<std::uint64_t>(byte));
  return Json::object({{"bytes", std::move(list)}, {"format", "binary"}});
}

Result<runtime::InvocationInput, std::string> resolve_embedded_invocation(const runtime::RuntimeApplication& runtime,
                                                                          std::string_view provider_id,
                                                                          std::string_view agent_id,
                                                                          const Json& binding, const Json& input) {
  auto agents = runtime.agents();
  if (!agents) return unexpected(agents.error().public_message());
  const auto agent =
      std::find_if(agents->begin(), agents->end(), [&](const runtime::AgentDefinition& a) { return a.id == agent_id; });
  if (agent == agents->end()) return unexpected(std::string("the embedded agent is not registered"));
  if (agent->provider != provider_id) return unexpected(std::string("the embedded agent belongs to another provider"));

  const std::optional<std::string> configured = configured_endpoint(binding);
  auto endpoints = runtime.endpoints();
  if (!endpoints) return unexpected(endpoints.error().public_message());
  std::string endpoint;
  if (configured) {
    const auto found = std::find_if(endpoints->begin(), endpoints->end(), [&](const runtime::EndpointDefinition& e) {
      return e.name == *configured && e.agent == agent_id;
    });
    if (found == endpoints->end()) {
      return unexpected(std::string("the configured embedded runtime endpoint does not belong to this agent"));
    }
    endpoint = found->name;
  } else {
    std::vector<const runtime::EndpointDefinition*> own;
    for (const runtime::EndpointDefinition& e : *endpoints) {
      if (e.agent == agent_id) own.push_back(&e);
    }
    if (own.empty()) return unexpected(std::string("the embedded agent has no runtime endpoint"));
    if (own.size() == 1) {
      endpoint = own.front()->name;
    } else {
      const auto named = std::find_if(own.begin(), own.end(),
                                      [&](const runtime::EndpointDefinition* e) { return e->name == agent_id; });
      if (named == own.end()) {
        return unexpected(std::string("the embedded agent has multiple endpoints; set binding.runtimeEndpoint"));
      }
      endpoint = (*named)->name;
    }
  }
  return runtime::InvocationInput{std::move(endpoint), session_of(binding),
                                  runtime::InvocationData(runtime::InvocationJson{input}),
                                  Json::object({{"source", "agent-gateway"}})};
}

ProviderCall EmbeddedRuntimeAgentProvider::invoke(std::string agent_id, SharedJson binding, SharedJson input,
                                                  std::chrono::milliseconds timeout) {
  using namespace asio::experimental::awaitable_operators;
  static const Json kNull;
  auto resolved =
      resolve_embedded_invocation(runtime_, provider_id_, agent_id, binding ? *binding : kNull, input ? *input : kNull);
  if (!resolved) co_return failed(std::move(resolved).error());

  async::Clock& clock = runtime_.state().clock;
  asio::awaitable<ProviderCallResult> run = run_traced(
      runtime_, std::move(*resolved), runtime::InvocationCancellation(), runtime::noop_invocation_observer());
  const std::optional<async::Clock::steady_time> deadline = deadline_of(clock, timeout);
  if (!deadline) {
    ProviderCallResult unlimited = co_await std::move(run);
    co_return unlimited;
  }
  const auto executor = co_await asio::this_coro::executor;
  auto call = gateway::SpawnedCall<ProviderCallResult>::start(executor, std::move(run), shared_from_this());
  asio::awaitable<std::optional<ProviderCallResult>> ended = call.result();
  asio::awaitable<void> limit = clock.sleep_until(*deadline);
  auto race = std::move(ended) || std::move(limit);
  auto first = co_await std::move(race);
  if (first.index() == 0) {
    auto outcome = std::get<0>(std::move(first));
    if (!outcome) co_return failed("embedded runtime call ended unexpectedly");
    co_return std::move(*outcome);
  }
  if (auto finished = call.try_result()) co_return std::move(*finished);  // it ended as the limit passed
  call.drop();
  co_return failed(std::string(kEmbeddedRuntimeTimedOut), PROVIDER_CALL_TIMED_OUT);
}

ProviderCall EmbeddedRuntimeAgentProvider::invoke_cancellable(std::string agent_id, SharedJson binding,
                                                              SharedJson input, std::chrono::milliseconds,
                                                              runtime::InvocationObserver observer,
                                                              runtime::InvocationCancellation cancellation) {
  static const Json kNull;
  auto resolved =
      resolve_embedded_invocation(runtime_, provider_id_, agent_id, binding ? *binding : kNull, input ? *input : kNull);
  if (!resolved) co_return failed(std::move(resolved).error());
  asio::awaitable<ProviderCallResult> run =
      run_traced(runtime_, std::move(*resolved), std::move(cancellation), std::move(observer));
  ProviderCallResult outcome = co_await std::move(run);
  co_return outcome;
}

}  // namespace wexo::mobile_ffi
