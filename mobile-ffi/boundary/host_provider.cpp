/*
 * Carries a provider request from a coroutine to a blocking host callback and brings the answer
 * back. call_host encodes the request, starts a pool job and awaits a HostCallSlot shared with
 * that job; the job fills the slot, and await_host_call either takes the outcome or gives up on
 * cancellation. The job has its own shared pointers and request bytes, so giving up does not
 * invalidate what it uses. The invoke methods differ in the observer they pass on, and its
 * presence selects the streaming table.
 */
#include "mobile-ffi/boundary/host_provider.hpp"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <random>

#include <boost/asio/this_coro.hpp>

#include "common/async/blocking.hpp"
#include "common/async/notify.hpp"
#include "common/async/race.hpp"
#include "mobile-ffi/boundary/callback_tables.hpp"
#include "mobile-ffi/boundary/host_call.hpp"
#include "mobile-ffi/boundary/provider_invocation.hpp"
#include "mobile-ffi/boundary/provider_records.hpp"

namespace wexo::mobile_ffi {

namespace asio = boost::asio;
using runtime::ProviderOutcome;
using runtime::RuntimeError;

HostProviderObject::~HostProviderObject() {
  // Destructors are implicitly noexcept, so without the catch-all an exception from the table
  // lookup would end in std::terminate.
  try {
    if (interface_ == HostInterface::agent_provider) {
      agent_provider_table().free(handle_);
    } else {
      streaming_agent_provider_table().free(handle_);
    }
  } catch (...) {
    // No table is registered for the interface: there is nobody to give the handle back to.
  }
}

namespace {

using HostOutcome = Result<WexoProviderResponse, CallFailure>;

// Where the host call leaves its outcome. Shared by the call's job and the waiting side, so
// either may go first.
struct HostCallSlot {
  // Guards outcome only; done and finished are used without it.
  std::mutex mutex;
  std::optional<HostOutcome> outcome;
  std::atomic<bool> done{false};
  async::Notify finished;

  // The order matters: outcome, then flag, then wake. A waiter notified before the flag was set
  // could find its condition false and sleep on, and one that saw the flag before the outcome
  // would read an empty optional.
  void finish(HostOutcome result) {
    {
      std::lock_guard lock(mutex);
      outcome.emplace(std::move(result));
    }
    done.store(true);
    finished.notify();
  }
  // Call only after done is true, and once: the outcome is moved out, so a second call would get a
  // moved-from value.
  HostOutcome take() {
    std::lock_guard lock(mutex);
    return std::move(*outcome);
  }
};

// Runs on a pool thread; never throws.
void call_agent_provider(const std::shared_ptr<HostCallSlot>& slot, const HostProviderObject& provider,
                         const Bytes& request) {
  // run_host_call_worker turns whatever the lambda throws into a failed outcome, so finish still
  // gets a value and the waiter is woken even when no table is registered.
  slot->finish(run_host_call_worker<WexoProviderResponse>([&]() -> Result<WexoProviderResponse, WexoRuntimeError> {
    const CallbackTableWexoAgentProvider& table = agent_provider_table();
    CallStatus status = fresh_host_status();
    ByteBuffer result = empty_buffer();
    table.invoke(provider.handle(), buffer_from_bytes(request), &result, &status);
    return finish_host_call<WexoProviderResponse>(status, result, read_provider_response);
  }));
}

void call_streaming_provider(const std::shared_ptr<HostCallSlot>& slot, const HostProviderObject& provider,
                             const Bytes& request, const std::shared_ptr<ProviderInvocation>& invocation) {
  slot->finish(run_host_call_worker<WexoProviderResponse>([&]() -> Result<WexoProviderResponse, WexoRuntimeError> {
    // The table lookup and the copy of the request can fail, so both come before the insert;
    // otherwise a failure would leave an invocation reference that no host knows of.
    const CallbackTableWexoStreamingAgentProvider& table = streaming_agent_provider_table();
    // The guard owns the buffer while insert runs, which may throw. release() then passes the
    // ownership to the host as part of the call.
    TakenBuffer request_buffer(buffer_from_bytes(request));
    // The host's own reference, made only once the call is sure to happen.
    const std::uint64_t invocation_handle = provider_invocation_handles().insert(invocation);
    CallStatus status = fresh_host_status();
    ByteBuffer result = empty_buffer();
    table.invoke(provider.handle(), request_buffer.release(), invocation_handle, &result, &status);
    return finish_host_call<WexoProviderResponse>(status, result, read_provider_response);
  }));
}

// A branch of the race: it ends quietly when the race cancels it.
asio::awaitable<void> quietly(asio::awaitable<bool> wait) {
  // By default a co_await in a cancelled coroutine throws. Switched off, the losing branch of the
  // race returns normally.
  co_await asio::this_coro::throw_if_cancelled(false);
  (void)co_await std::move(wait);
}

// A fair coin for the tie between an ended host call and a cancellation seen at the same wake.
bool cancellation_goes_first() {
  // One engine per thread, seeded on that thread's first use, so pool and loop threads need no
  // lock.
  thread_local std::minstd_rand engine{std::random_device{}()};
  return (engine() & 1U) != 0;
}

// The host call's outcome, or none when the invocation was cancelled (or the wait abandoned) first.
asio::awaitable<std::optional<HostOutcome>> await_host_call(std::shared_ptr<HostCallSlot> slot,
                                                            runtime::InvocationCancellation cancellation) {
  // Without this, resuming after a cancellation would throw and the checks below would be skipped.
  co_await asio::this_coro::throw_if_cancelled(false);
  for (;;) {
    // Each pass builds new awaitables, since one can be awaited only once. The predicate captures
    // the slot by value and so shares its ownership.
    auto ended = [slot] { return slot->done.load(); };
    asio::awaitable<bool> ended_wait = slot->finished.wait_until_quietly(std::move(ended));
    asio::awaitable<void> host_ended = quietly(std::move(ended_wait));
    asio::awaitable<bool> cancel_wait = cancellation.cancelled_quietly();
    asio::awaitable<void> cancelled = quietly(std::move(cancel_wait));
    asio::awaitable<std::size_t> woken = async::race(std::move(host_ended), std::move(cancelled));
    (void)co_await std::move(woken);
    // Two sources count as cancelled: this coroutine being cancelled by whoever awaits it, and the
    // invocation's own cancellation.
    const bool abandoned = (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none;
    const bool is_cancelled = abandoned || cancellation.is_cancelled();
    const bool is_done = slot->done.load();
    // Cancelled with the host still running gives none. Cancelled and done tosses the coin: true
    // gives none, false falls through to the next line, which takes the outcome. Without a
    // cancellation the coin is not tossed. A wake with neither condition goes round the loop
    // again.
    if (is_cancelled && (!is_done || cancellation_goes_first())) co_return std::nullopt;
    if (is_done) co_return slot->take();
  }
}

// What the runtime makes of the host's answer.
ProviderOutcome provider_outcome(HostOutcome outcome, const std::string& provider_id, bool streaming) {
  if (!outcome) {
    const CallFailure& failure = outcome.error();
    if (failure.code == WEXO_CALL_ERROR) {
      return unexpected(RuntimeError::ProviderFailed(provider_id, streaming ? failure.error.message
                                                                            : std::string(kNativeCallbackFailed)));
    }
    // The fault's own text, such as one starting with "host callback failed: ", is dropped here in
    // favour of the fixed wording.
    return unexpected(RuntimeError::ProviderFailed(
        provider_id, std::string(streaming ? kNativeStreamingCallbackStopped : kNativeCallbackStopped)));
  }
  return provider_response_from_wexo(std::move(*outcome));
}

}  // namespace

asio::awaitable<ProviderOutcome> HostProviderAdapter::call_host(runtime::ProviderRequest request,
                                                                runtime::InvocationCancellation cancellation,
                                                                std::optional<runtime::InvocationObserver> observer) {
  co_await asio::this_coro::throw_if_cancelled(false);
  // Copied into the coroutine frame, so nothing after the wait reads a member of the adapter.
  const std::string provider_id = provider_id_;
  const bool streaming = observer.has_value();
  Result<Bytes, RuntimeError> encoded = encode_provider_request(request);
  if (!encoded) co_return unexpected(std::move(encoded).error());
  auto slot = std::make_shared<HostCallSlot>();
  if (streaming) {
    // The cancellation is copied, not moved, because the wait below watches it too.
    auto invocation = std::make_shared<ProviderInvocation>(cancellation, std::move(*observer));
    async::BlockingPool::shared().detach(
        [slot, provider = provider_, bytes = std::move(*encoded), invocation = std::move(invocation)] {
          call_streaming_provider(slot, *provider, bytes, invocation);
        });
  } else {
    async::BlockingPool::shared().detach(
        [slot, provider = provider_, bytes = std::move(*encoded)] { call_agent_provider(slot, *provider, bytes); });
  }
  asio::awaitable<std::optional<HostOutcome>> waiting = await_host_call(slot, cancellation);
  std::optional<HostOutcome> outcome = co_await std::move(waiting);
  if (!outcome) co_return unexpected(RuntimeError(RuntimeError::Cancelled()));
  co_return provider_outcome(std::move(*outcome), provider_id, streaming);
}

asio::awaitable<ProviderOutcome> NativeProvider::invoke(runtime::ProviderRequest request,
                                                        runtime::InvocationCancellation cancellation) {
  return call_host(std::move(request), std::move(cancellation), std::nullopt);
}

// The observer moves into a scope that closes at once, so what it holds is let go before the host
// call is set up, not when it ends.
asio::awaitable<ProviderOutcome> NativeProvider::invoke_with_observer(runtime::ProviderRequest request,
                                                                      runtime::InvocationCancellation cancellation,
                                                                      runtime::InvocationObserver observer) {
  { auto unused = std::move(observer); }
  return call_host(std::move(request), std::move(cancellation), std::nullopt);
}

asio::awaitable<ProviderOutcome> NativeStreamingProvider::invoke(runtime::ProviderRequest request,
                                                                 runtime::InvocationCancellation cancellation) {
  // Passing std::nullopt would select the non-streaming table, so an observer that does nothing
  // stands in.
  return call_host(std::move(request), std::move(cancellation), runtime::noop_invocation_observer());
}

asio::awaitable<ProviderOutcome> NativeStreamingProvider::invoke_with_observer(
    runtime::ProviderRequest request, runtime::InvocationCancellation cancellation,
    runtime::InvocationObserver observer) {
  return call_host(std::move(request), std::move(cancellation), std::move(observer));
}

}  // namespace wexo::mobile_ffi
