/*
 * Answers a relayed invocation by turning its binding and input into a ProviderRequest, running
 * the runtime provider as a spawned call, and racing that call against a deadline and the caller's
 * cancellation. The invoke variants all end in run_with_limit and differ in the observer and
 * cancellation they hand it. An error in building the request travels through call_provider as its
 * result, so it takes the same path as a provider failure.
 */
#include "gateway/providers/in_process_provider.hpp"

#include "common/encoding/base64.hpp"
#include "common/json/member.hpp"
#include "gateway/relay/spawned_call.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

namespace wexo::gateway {
namespace {

ProviderCallResult failed(std::string message, std::uint8_t kind = PROVIDER_CALL_FAILED) {
  return unexpected(ProviderCallError{std::move(message), kind});
}

using json::trimmed_string_member;

// An object with a "_wexoBinary" member becomes bytes, and any siblings of that member are
// dropped; other input, null and arrays included, passes on as JSON. For example {"_wexoBinary":
// {"encoding": "base64", "data": "aGk="}} becomes the two bytes of "hi".
Result<runtime::InvocationData, std::string> invocation_data(const Json& input) {
  if (!input.is_object() || !input.contains("_wexoBinary"))
    return runtime::InvocationData(runtime::InvocationJson{input});
  const Json& marker = input.at("_wexoBinary");
  const auto encoding = trimmed_string_member(marker, "encoding");
  if (!encoding || *encoding != "base64")
    return unexpected(std::string("binary gateway input must use base64 encoding"));
  const auto data = trimmed_string_member(marker, "data");
  if (!data) return unexpected(std::string("binary gateway input is missing data"));
  auto bytes = base64_decode(*data, Base64::standard);
  if (!bytes) return unexpected("binary gateway input could not be decoded: " + bytes.error());
  return runtime::InvocationData(runtime::InvocationBinary{std::move(*bytes)});
}

// A successful outcome still fails here when its data is binary. The outcome is taken by value so
// that its JSON can be moved out rather than copied.
ProviderCallResult answer_of(runtime::ProviderOutcome outcome) {
  if (!outcome) return failed(outcome.error().public_message());
  if (auto* json = outcome->data.get_if<runtime::InvocationJson>()) return std::move(json->value);
  return failed("in-process provider returned binary data");
}

// The parameters are taken by value so that they live in the coroutine frame: the provider stays
// alive until the invocation ends, however long it is suspended.
asio::awaitable<ProviderCallResult> call_provider(std::shared_ptr<runtime::CapabilityProvider> provider,
                                                  Result<runtime::ProviderRequest, std::string> request,
                                                  runtime::InvocationCancellation cancellation,
                                                  runtime::InvocationObserver observer) {
  if (!request) co_return failed(std::move(request).error());
  auto call = provider->invoke_with_observer(std::move(*request), std::move(cancellation), std::move(observer));
  auto outcome = co_await std::move(call);
  co_return answer_of(std::move(outcome));
}

}  // namespace

// Members missing from the binding get fixed fallbacks. With agent id "a1" and a binding of
// {"capability": "embedding"}, the request has project "gateway", endpoint and agent name "a1",
// and session "gateway-session", so calls without a sessionId carry the same session id.
Result<runtime::ProviderRequest, std::string> in_process_request(const runtime::CapabilityProvider& provider,
                                                                 const std::string& provider_name,
                                                                 const std::string& agent_id, const Json& binding,
                                                                 const Json& input) {
  const std::string capability = trimmed_string_member(binding, "capability").value_or("chat");
  // Tested before the input is looked at, so a call with both an unsupported capability and bad
  // base64 reports the capability.
  if (!provider.supports_capability(capability)) {
    return unexpected("in-process provider does not support capability " + capability);
  }
  runtime::ProviderRequest request;
  request.project_id = trimmed_string_member(binding, "projectId").value_or("gateway");
  request.endpoint = trimmed_string_member(binding, "endpoint").value_or(agent_id);
  request.session_id = trimmed_string_member(binding, "sessionId").value_or("gateway-session");
  request.agent.id = agent_id;
  request.agent.name = trimmed_string_member(binding, "agentName").value_or(agent_id);
  request.agent.provider = provider_name;
  request.agent.capabilities = {capability};
  request.agent.metadata = Json::object();
  if (const Json* persona = json::find_member(binding, "persona"); persona && persona->is_object()) {
    request.agent.metadata = *persona;
  }
  request.capability = capability;
  // Built member by member: an initializer list would build each pair as an array first.
  Json::object_t metadata;
  metadata.emplace("binding", binding);
  metadata.emplace("source", "agent-gateway");
  request.metadata = Json(std::move(metadata));
  request.state = Json::object();
  request.state_revision = 0;
  WEXO_TRY(request.data, invocation_data(input));
  return request;
}

Result<std::shared_ptr<InProcessProvider>, std::string> InProcessProvider::create(
    std::string name, std::shared_ptr<runtime::CapabilityProvider> provider, async::Clock& clock) {
  WEXO_TRY(auto accepted, ensure_in_process_capabilities(std::move(name), std::move(provider)));
  // The constructor is private, so make_shared cannot reach it. Shared ownership is required
  // because run_with_limit calls shared_from_this. The clock is kept by reference and must outlive
  // the provider.
  return std::shared_ptr<InProcessProvider>(
      new InProcessProvider(std::move(accepted.name), std::move(accepted.provider), clock));
}

ProviderCall InProcessProvider::invoke(std::string agent_id, SharedJson binding, SharedJson input,
                                       std::chrono::milliseconds timeout) {
  return invoke_with_activity(std::move(agent_id), std::move(binding), std::move(input), timeout,
                              runtime::noop_invocation_observer());
}

ProviderCall InProcessProvider::invoke_with_activity(std::string agent_id, SharedJson binding, SharedJson input,
                                                     std::chrono::milliseconds timeout,
                                                     runtime::InvocationObserver observer) {
  // This cancellation is created here and not given to the caller, so the race in run_with_limit
  // is left to the call's end and the deadline.
  return run_with_limit(std::move(agent_id), std::move(binding), std::move(input), timeout, std::move(observer),
                        runtime::InvocationCancellation());
}

ProviderCall InProcessProvider::invoke_cancellable(std::string agent_id, SharedJson binding, SharedJson input,
                                                   std::chrono::milliseconds timeout,
                                                   runtime::InvocationObserver observer,
                                                   runtime::InvocationCancellation cancellation) {
  return run_with_limit(std::move(agent_id), std::move(binding), std::move(input), timeout, std::move(observer),
                        std::move(cancellation));
}

ProviderCall InProcessProvider::run_with_limit(std::string agent_id, SharedJson binding, SharedJson input,
                                               std::chrono::milliseconds timeout, runtime::InvocationObserver observer,
                                               runtime::InvocationCancellation caller) {
  using namespace asio::experimental::awaitable_operators;
  static const Json kNull;
  auto request = in_process_request(*provider_, name_, agent_id, binding ? *binding : kNull, input ? *input : kNull);
  const auto executor = co_await asio::this_coro::executor;
  // Keeps this object, and with it provider_ and the clock_ reference, available across the
  // suspensions below even if the caller lets go of its pointer.
  auto self = shared_from_this();
  // The runtime provider gets a state of this call's own: the time limit sets it, and so does the
  // caller's cancellation, which this call only reads.
  runtime::InvocationCancellation own;
  auto call = SpawnedCall<ProviderCallResult>::start(
      executor, call_provider(provider_, std::move(request), own, std::move(observer)), self);
  const auto deadline = clock_.deadline_after(timeout);
  // The sleep that loses the race is cancelled on nearly every call: it ends quietly (false)
  // instead of with an exception, which would cost more than the rest of the race together.
  auto race = call.ended_or(caller) || clock_.try_sleep_until(deadline);
  // Index 0 is the wait on the call: true means it ended, false means the caller's cancellation
  // came first. Index 1 is the sleep, where true means the deadline passed.
  auto first = co_await std::move(race);
  // A sleep ended by this call's own cancellation: the call is being dropped.
  if (first.index() == 1 && !std::get<1>(first)) async::detail::throw_aborted();
  if (first.index() == 0 && std::get<0>(first)) {
    if (auto outcome = call.try_result()) co_return std::move(*outcome);
    co_return failed("in-process provider call ended unexpectedly");
  }
  // This must come before own.cancel(): an answer that is ready at the same moment as the deadline
  // or the cancellation wins over both.
  if (auto finished = call.try_result()) co_return std::move(*finished);  // it ended as the wait did
  // Reached on a passed deadline and on a caller's cancellation alike. It is meant for the copy
  // held by the runtime provider; `caller` itself is left untouched.
  own.cancel();
  if (first.index() == 0) {
    // The caller cancelled: the runtime provider ends as it sees fit, and its answer is this call's.
    auto ending = call.result();
    auto ended = co_await std::move(ending);
    if (!ended) co_return failed("in-process provider call ended unexpectedly");
    co_return std::move(*ended);
  }
  // Unlike the branch above, a timeout does not wait for the provider: with a limit of 30 s, an
  // answer due at 31 s is given up and the caller gets kind 1.
  call.drop();
  co_return failed(std::string(IN_PROCESS_TIMEOUT), PROVIDER_CALL_TIMED_OUT);
}

}  // namespace wexo::gateway
