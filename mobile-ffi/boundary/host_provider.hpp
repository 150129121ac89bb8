#pragma once
// The app's providers inside the runtime. A HostProviderObject is the library's one reference to an
// app provider object: the host's handle, given back through its interface table's free entry
// exactly once, when the last holder (the runtime's registry, a running call) lets go.
// NativeProvider and NativeStreamingProvider make such an object a CapabilityProvider:
//
//   1. the ProviderRequest is written as a WexoProviderRequest (a JSON writer fault fails the call
//      with RuntimeError::Internal before the app is called);
//   2. the host call runs on the blocking pool, never on the invoking runtime's own thread, and
//      owns what it uses, so it may outlive the call;
//   3. the call waits, holding no thread, for the first of the host call's end and the
//      invocation's cancellation, looked at in random order on every wake. Cancellation answers
//      RuntimeError::Cancelled at once; the host call runs on to its end and its result is dropped.
//      The same holds when the runtime stops waiting (its idle limit).
//   4. the app's answer: a response is read (data as "invocation JSON", metadata as "provider
//      metadata", state as "provider state"); the app's WexoRuntimeError is ProviderFailed with
//      "native provider callback failed" (NativeProvider) or the app's own message (streaming);
//      anything else (no callback table, unreadable bytes, code 2) is ProviderFailed with "native
//      provider callback stopped" / "native streaming provider callback stopped".
// A streaming call hands the app a WexoProviderInvocation of its own (one reference, the host's);
// a NativeProvider never reports events.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/provider.hpp"

namespace wexo::mobile_ffi {

enum class HostInterface : std::uint8_t { agent_provider, streaming_agent_provider };

class HostProviderObject {
 public:
  HostProviderObject(HostInterface interface, std::uint64_t handle) noexcept : interface_(interface), handle_(handle) {}
  // Gives the handle back through the table's free entry (nothing when no table is registered).
  ~HostProviderObject();
  HostProviderObject(const HostProviderObject&) = delete;
  HostProviderObject& operator=(const HostProviderObject&) = delete;

  HostInterface interface() const noexcept { return interface_; }
  std::uint64_t handle() const noexcept { return handle_; }

 private:
  HostInterface interface_;
  std::uint64_t handle_;
};

inline constexpr std::string_view kNativeCallbackFailed = "native provider callback failed";
inline constexpr std::string_view kNativeCallbackStopped = "native provider callback stopped";
inline constexpr std::string_view kNativeStreamingCallbackStopped = "native streaming provider callback stopped";

// What the two adapters share: the provider id, the app's object, and the host call itself.
class HostProviderAdapter : public runtime::CapabilityProvider {
 public:
  bool supports_capability(std::string_view) const override { return true; }

 protected:
  HostProviderAdapter(std::string provider_id, std::shared_ptr<HostProviderObject> provider)
      : provider_id_(std::move(provider_id)), provider_(std::move(provider)) {}
  // One host call; a streaming call (an observer given) hands the app a WexoProviderInvocation.
  boost::asio::awaitable<runtime::ProviderOutcome> call_host(runtime::ProviderRequest request,
                                                             runtime::InvocationCancellation cancellation,
                                                             std::optional<runtime::InvocationObserver> observer);

 private:
  std::string provider_id_;
  std::shared_ptr<HostProviderObject> provider_;
};

class NativeProvider final : public HostProviderAdapter {
 public:
  NativeProvider(std::string provider_id, std::shared_ptr<HostProviderObject> provider)
      : HostProviderAdapter(std::move(provider_id), std::move(provider)) {}

  boost::asio::awaitable<runtime::ProviderOutcome> invoke(runtime::ProviderRequest request,
                                                          runtime::InvocationCancellation cancellation) override;
  // The observer is released unused: a NativeProvider reports no events.
  boost::asio::awaitable<runtime::ProviderOutcome> invoke_with_observer(runtime::ProviderRequest request,
                                                                        runtime::InvocationCancellation cancellation,
                                                                        runtime::InvocationObserver observer) override;
};

class NativeStreamingProvider final : public HostProviderAdapter {
 public:
  NativeStreamingProvider(std::string provider_id, std::shared_ptr<HostProviderObject> provider)
      : HostProviderAdapter(std::move(provider_id), std::move(provider)) {}

  // With an observer that drops every event.
  boost::asio::awaitable<runtime::ProviderOutcome> invoke(runtime::ProviderRequest request,
                                                          runtime::InvocationCancellation cancellation) override;
  boost::asio::awaitable<runtime::ProviderOutcome> invoke_with_observer(runtime::ProviderRequest request,
                                                                        runtime::InvocationCancellation cancellation,
                                                                        runtime::InvocationObserver observer) override;
};

}  // namespace wexo::mobile_ffi
