// WexoEmbeddedRuntime: invocations, snapshots, the trace outbox and local provider bindings.
#include "mobile-ffi/boundary/invocation_records.hpp"
#include "mobile-ffi/exports/export_support.hpp"
#include "wexo_mobile_ffi.h"

using namespace wexo::mobile_ffi;

namespace {

ByteBuffer poll_result(const WexoInvocationPoll& poll) {
  return lower_result([&](NestedWriter& out) { write_invocation_poll(out, poll); });
}

}  // namespace

extern "C" {

ByteBuffer wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_start_invoke(uint64_t ptr, ByteBuffer endpoint,
                                                                               ByteBuffer session_id, ByteBuffer data,
                                                                               ByteBuffer metadata_json,
                                                                               CallStatus* status) {
  return run_call<ByteBuffer>(status, [&]() -> CallResult<ByteBuffer> {
    TakenBuffer endpoint_buffer(endpoint);
    TakenBuffer session(session_id);
    TakenBuffer input(data);
    TakenBuffer metadata(metadata_json);
    const auto self = embedded_runtime_handles().take(ptr);
    std::string endpoint_text = string_argument(endpoint_buffer.release());
    std::string session_text = string_argument(session.release());
    WEXO_TRY(WexoInvocationData input_data,
             lift_argument<WexoInvocationData>("data", input.release(), read_invocation_data));
    const std::string metadata_text = string_argument(metadata.release());
    return item(
        self->start_invoke(std::move(endpoint_text), std::move(session_text), std::move(input_data), metadata_text),
        string_result);
  });
}

ByteBuffer wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_poll_invocation(uint64_t ptr, ByteBuffer handle,
                                                                                  CallStatus* status) {
  return run_call<ByteBuffer>(status, [&]() -> CallResult<ByteBuffer> {
    TakenBuffer invocation(handle);
    const auto self = embedded_runtime_handles().take(ptr);
    return item(self->poll_invocation(string_argument(invocation.release())), poll_result);
  });
}

ByteBuffer wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_take_invocation(uint64_t ptr, ByteBuffer handle,
                                                                                  CallStatus* status) {
  return run_call<ByteBuffer>(status, [&]() -> CallResult<ByteBuffer> {
    TakenBuffer invocation(handle);
    const auto self = embedded_runtime_handles().take(ptr);
    return item(self->take_invocation(string_argument(invocation.release())), poll_result);
  });
}

void wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_cancel_invocation(uint64_t ptr, ByteBuffer handle,
                                                                              CallStatus* status) {
  run_call<void>(status, [&]() -> CallResult<void> {
    TakenBuffer invocation(handle);
    const auto self = embedded_runtime_handles().take(ptr);
    return item(self->cancel_invocation(string_argument(invocation.release())));
  });
}

ByteBuffer wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_drain_invocation_events(uint64_t ptr,
                                                                                          ByteBuffer handle,
                                                                                          CallStatus* status) {
  return run_call<ByteBuffer>(status, [&]() -> CallResult<ByteBuffer> {
    TakenBuffer invocation(handle);
    const auto self = embedded_runtime_handles().take(ptr);
    return item(self->drain_invocation_events(string_argument(invocation.release())),
                [](const std::vector<WexoInvocationEvent>& events) {
                  return lower_result([&](NestedWriter& out) { write_invocation_events(out, events); });
                });
  });
}

ByteBuffer wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_export_snapshot(uint64_t ptr, CallStatus* status) {
  return run_call<ByteBuffer>(status, [&]() -> CallResult<ByteBuffer> {
    const auto self = embedded_runtime_handles().take(ptr);
    return item(self->export_snapshot(), [](const std::string& snapshot) {
      return lower_result([&](NestedWriter& out) { out.put_bytes(wexo::as_bytes(snapshot)); });
    });
  });
}

void wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_restore_snapshot(uint64_t ptr, ByteBuffer snapshot,
                                                                             CallStatus* status) {
  run_call<void>(status, [&]() -> CallResult<void> {
    TakenBuffer snapshot_buffer(snapshot);
    const auto self = embedded_runtime_handles().take(ptr);
    WEXO_TRY(wexo::Bytes bytes, lift_argument<wexo::Bytes>("snapshot", snapshot_buffer.release(),
                                                           [](NestedReader& in) { return in.bytes(); }));
    return item(self->restore_snapshot(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  });
}

ByteBuffer wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_pending_runtime_traces(uint64_t ptr, uint32_t limit,
                                                                                         CallStatus* status) {
  return run_call<ByteBuffer>(status, [&]() -> CallResult<ByteBuffer> {
    const auto self = embedded_runtime_handles().take(ptr);
    return item(self->pending_runtime_traces(limit), string_result);
  });
}

void wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_acknowledge_runtime_traces(uint64_t ptr,
                                                                                       ByteBuffer trace_ids,
                                                                                       CallStatus* status) {
  run_call<void>(status, [&]() -> CallResult<void> {
    TakenBuffer ids(trace_ids);
    const auto self = embedded_runtime_handles().take(ptr);
    WEXO_TRY(std::vector<std::string> id_texts,
             lift_argument<std::vector<std::string>>("trace_ids", ids.release(), read_string_sequence));
    return item(self->acknowledge_runtime_traces(id_texts));
  });
}

void wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_save_local_provider_binding(uint64_t ptr,
                                                                                        ByteBuffer provider_id,
                                                                                        ByteBuffer configuration_json,
                                                                                        CallStatus* status) {
  run_call<void>(status, [&]() -> CallResult<void> {
    TakenBuffer provider(provider_id);
    TakenBuffer configuration(configuration_json);
    const auto self = embedded_runtime_handles().take(ptr);
    std::string provider_text = string_argument(provider.release());
    const std::string configuration_text = string_argument(configuration.release());
    return item(self->save_local_provider_binding(std::move(provider_text), configuration_text));
  });
}

ByteBuffer wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_local_provider_bindings(uint64_t ptr,
                                                                                          CallStatus* status) {
  return run_call<ByteBuffer>(status, [&]() -> CallResult<ByteBuffer> {
    const auto self = embedded_runtime_handles().take(ptr);
    return item(self->local_provider_bindings(), string_result);
  });
}

}  // extern "C"
