// WexoProviderInvocation: clone and free, and the progress methods of a streaming provider call.
#include "mobile-ffi/boundary/provider_invocation.hpp"
#include "mobile-ffi/boundary/provider_records.hpp"
#include "mobile-ffi/exports/export_support.hpp"
#include "wexo_mobile_ffi.h"

using namespace wexo::mobile_ffi;

namespace {

CallResult<void> reported(wexo::Result<void, wexo::runtime::RuntimeError> done) {
  if (!done) return wexo::unexpected(CallFailure::item(WexoRuntimeError::from(done.error())));
  return {};
}

CallResult<wexo::runtime::ProviderStage> stage_argument(ByteBuffer stage) {
  return lift_argument<wexo::runtime::ProviderStage>("stage", stage, read_provider_stage);
}

}  // namespace

extern "C" {

uint64_t wexo_ffi_wexo_mobile_ffi_fn_clone_wexoproviderinvocation(uint64_t ptr, CallStatus* status) {
  return run_call<std::uint64_t>(
      status, [&]() -> CallResult<std::uint64_t> { return provider_invocation_handles().clone(ptr); });
}

void wexo_ffi_wexo_mobile_ffi_fn_free_wexoproviderinvocation(uint64_t ptr, CallStatus* status) {
  run_call<void>(status, [&]() -> CallResult<void> {
    provider_invocation_handles().release(ptr);
    return {};
  });
}

int8_t wexo_ffi_wexo_mobile_ffi_fn_method_wexoproviderinvocation_is_cancelled(uint64_t ptr, CallStatus* status) {
  return run_call<std::int8_t>(status, [&]() -> CallResult<std::int8_t> {
    const auto self = provider_invocation_handles().take(ptr);
    return bool_result(self->is_cancelled());
  });
}

void wexo_ffi_wexo_mobile_ffi_fn_method_wexoproviderinvocation_activity(uint64_t ptr, CallStatus* status) {
  run_call<void>(status, [&]() -> CallResult<void> {
    const auto self = provider_invocation_handles().take(ptr);
    self->activity();
    return {};
  });
}

void wexo_ffi_wexo_mobile_ffi_fn_method_wexoproviderinvocation_output_delta(uint64_t ptr, ByteBuffer data,
                                                                            CallStatus* status) {
  run_call<void>(status, [&]() -> CallResult<void> {
    TakenBuffer delta(data);
    const auto self = provider_invocation_handles().take(ptr);
    WEXO_TRY(WexoInvocationData value,
             lift_argument<WexoInvocationData>("data", delta.release(), read_invocation_data));
    return reported(self->output_delta(std::move(value)));
  });
}

void wexo_ffi_wexo_mobile_ffi_fn_method_wexoproviderinvocation_stage_started(uint64_t ptr, ByteBuffer stage,
                                                                             ByteBuffer metadata_json,
                                                                             CallStatus* status) {
  run_call<void>(status, [&]() -> CallResult<void> {
    TakenBuffer stage_buffer(stage);
    TakenBuffer metadata(metadata_json);
    const auto self = provider_invocation_handles().take(ptr);
    WEXO_TRY(const wexo::runtime::ProviderStage provider_stage, stage_argument(stage_buffer.release()));
    const std::string metadata_text = string_argument(metadata.release());
    return reported(self->stage_started(provider_stage, metadata_text));
  });
}

void wexo_ffi_wexo_mobile_ffi_fn_method_wexoproviderinvocation_stage_completed(uint64_t ptr, ByteBuffer stage,
                                                                               uint64_t elapsed_ms,
                                                                               ByteBuffer metadata_json,
                                                                               CallStatus* status) {
  run_call<void>(status, [&]() -> CallResult<void> {
    TakenBuffer stage_buffer(stage);
    TakenBuffer metadata(metadata_json);
    const auto self = provider_invocation_handles().take(ptr);
    WEXO_TRY(const wexo::runtime::ProviderStage provider_stage, stage_argument(stage_buffer.release()));
    const std::string metadata_text = string_argument(metadata.release());
    return reported(self->stage_completed(provider_stage, elapsed_ms, metadata_text));
  });
}

void wexo_ffi_wexo_mobile_ffi_fn_method_wexoproviderinvocation_stage_failed(uint64_t ptr, ByteBuffer stage,
                                                                            uint64_t elapsed_ms, ByteBuffer error,
                                                                            ByteBuffer metadata_json,
                                                                            CallStatus* status) {
  run_call<void>(status, [&]() -> CallResult<void> {
    TakenBuffer stage_buffer(stage);
    TakenBuffer error_buffer(error);
    TakenBuffer metadata(metadata_json);
    const auto self = provider_invocation_handles().take(ptr);
    WEXO_TRY(const wexo::runtime::ProviderStage provider_stage, stage_argument(stage_buffer.release()));
    std::string error_text = string_argument(error_buffer.release());
    const std::string metadata_text = string_argument(metadata.release());
    return reported(self->stage_failed(provider_stage, elapsed_ms, std::move(error_text), metadata_text));
  });
}

}  // extern "C"
