#pragma once
// WexoProviderInvocation: the progress channel handed to a streaming app provider for one call. It
// shares the invocation's cancellation and the call's observer, records nothing itself, and keeps
// working after the call is over (is_cancelled still reads the flag, events still reach the same
// observer). The app owns its handle and releases it when it is done.
//
//   auto invocation = std::make_shared<ProviderInvocation>(cancellation, observer);
//   const std::uint64_t handle = provider_invocation_handles().insert(invocation);   // the host's reference

#include <cstdint>
#include <string_view>

#include "common/result.hpp"
#include "mobile-ffi/boundary/boundary_types.hpp"
#include "mobile-ffi/boundary/handle_registry.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/errors.hpp"
#include "runtime/invocation_events.hpp"
#include "runtime/provider_stage.hpp"

namespace wexo::mobile_ffi {

class ProviderInvocation {
 public:
  ProviderInvocation(runtime::InvocationCancellation cancellation, runtime::InvocationObserver observer)
      : cancellation_(std::move(cancellation)), observer_(std::move(observer)) {}

  bool is_cancelled() const { return cancellation_.is_cancelled(); }
  void activity() const;
  // The data as "invocation JSON"; nothing is handed on when it does not read.
  Result<void, runtime::RuntimeError> output_delta(WexoInvocationData data) const;
  // The metadata as "provider stage metadata" (any one JSON value); nothing is handed on when it
  // does not read.
  Result<void, runtime::RuntimeError> stage_started(runtime::ProviderStage stage, std::string_view metadata_json) const;
  Result<void, runtime::RuntimeError> stage_completed(runtime::ProviderStage stage, std::uint64_t elapsed_ms,
                                                      std::string_view metadata_json) const;
  Result<void, runtime::RuntimeError> stage_failed(runtime::ProviderStage stage, std::uint64_t elapsed_ms,
                                                   std::string error, std::string_view metadata_json) const;

 private:
  runtime::InvocationCancellation cancellation_;
  runtime::InvocationObserver observer_;
};

// The handles of every live WexoProviderInvocation.
HandleRegistry<ProviderInvocation>& provider_invocation_handles();

}  // namespace wexo::mobile_ffi
