/*
 * Wraps one provider call as a runtime single call and translates the runtime's failures into API
 * errors. dispatch_invocation takes ownership of the request, derives the text ids and the bounded
 * timeout, awaits the call once, and passes an error through api_error_from_provider_error. There
 * is no retry here: a caller that wants one must dispatch again.
 */
#include "server/api/invocation/runtime_dispatch.hpp"

#include <algorithm>
#include <variant>

#include "common/json/member.hpp"
#include "runtime/single_call.hpp"

namespace wexo::server::api {

namespace {

// Joins several lambdas into one visitor by inheriting the call operator of each; the
// using-declaration lets overload resolution see them all together.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Deduces the base types from the lambdas in the braces, whose types cannot be written out.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// Clamped while still signed, because a negative count cast to unsigned would become a huge limit.
// So -5 and 0 give 1, 2500 stays 2500, and 300000 gives 120000.
std::uint64_t endpoint_timeout_ms(std::chrono::milliseconds timeout) {
  return static_cast<std::uint64_t>(
      std::clamp<std::int64_t>(timeout.count(), 1, static_cast<std::int64_t>(kMaxEndpointTimeoutMs)));
}

ApiError api_error_from_provider_error(const runtime::RuntimeError& error) {
  using E = runtime::RuntimeError;
  // There is no catch-all lambda: std::visit needs a match for each alternative, so a new error
  // kind has to be given its API error here.
  return std::visit(
      Overloaded{
          [](const E::InvalidDefinition& e) { return ApiError::invalid(e.detail); },
          [](const E::EndpointNotRegistered& e) { return ApiError::invalid(e.endpoint); },
          [](const E::AgentNotRegistered& e) { return ApiError::invalid(e.agent); },
          [](const E::ProviderNotRegistered& e) { return ApiError::invalid(e.provider); },
          [](const E::CapabilityNotSupported& e) {
            return ApiError::invalid("provider " + e.provider + " does not support capability " + e.capability);
          },
          [](const E::IdleTimeout&) { return ApiError::timeout(); },
          [](const E::Cancelled&) { return ApiError::timeout(); },
          [](const E::ProviderUnavailable&) { return ApiError::agent_gateway_unavailable(); },
          [](const E::Busy&) { return ApiError::backpressure(); },
          [](const E::ProviderFailed& e) {
            // The provider id decides the kind of error: "agent-gateway" with "closed" becomes a
            // gateway error "closed", and any other id a provider error with the same text.
            return e.provider == "agent-gateway" ? ApiError::agent_gateway(e.message) : ApiError::provider(e.message);
          },
          [](const E::Snapshot& e) { return ApiError::invalid(e.detail); },
          [](const E::Store&) { return ApiError::internal(); },
          [](const E::EffectLimitExceeded&) { return ApiError::internal(); },
          [](const E::InvocationNotFound&) { return ApiError::internal(); },
          [](const E::Internal&) { return ApiError::internal(); },
      },
      error.variant());
}

asio::awaitable<Result<DispatchOutput, ApiError>> dispatch_invocation(DispatchRequest request) {
  std::string agent_id = request.agent_id.to_string();
  std::string session_id = request.invocation_id.to_string();
  Json metadata = Json::object();
  // Copies the id into the metadata before the string itself is moved into `session_id` below.
  json::append_member(metadata, "requestId", session_id);
  // Initializers run in the order written, and this matters: `agent` copies the agent id and the
  // capability, then `endpoint` moves both away. Moving them in `agent` would leave the endpoint
  // with moved-from strings. The provider id appears twice and must be equal in both places, as it
  // links the agent to its provider.
  runtime::SingleCall call{.project_id = std::move(request.runtime_project),
                           .provider_id = std::string(kServerProviderId),
                           .provider = std::move(request.provider),
                           .agent = {agent_id,
                                     std::move(request.agent_name),
                                     std::string(kServerProviderId),
                                     {request.capability},
                                     Json::object()},
                           .endpoint = {std::move(request.endpoint_name), std::move(agent_id),
                                        std::move(request.capability), endpoint_timeout_ms(request.timeout)},
                           .session_id = std::move(session_id),
                           .input = std::move(request.input),
                           .metadata = std::move(metadata)};
  // Built in a statement of its own: g++ 12 may destroy temporaries of a co_await operand twice.
  auto invocation = runtime::invoke_single_call(std::move(call));
  auto outcome = co_await std::move(invocation);
  if (!outcome) co_return unexpected(api_error_from_provider_error(outcome.error()));
  co_return DispatchOutput{std::move(outcome->data), std::move(outcome->metadata)};
}

}  // namespace wexo::server::api
