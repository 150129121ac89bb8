// The four buffer functions and the callback-table registrations.
#include "mobile-ffi/boundary/call_boundary.hpp"
#include "mobile-ffi/boundary/callback_tables.hpp"
#include "wexo_mobile_ffi.h"

using namespace wexo::mobile_ffi;

extern "C" {

ByteBuffer wexo_ffi_wexo_mobile_ffi_buffer_alloc(uint64_t size, CallStatus* status) {
  return run_call<ByteBuffer>(status, [&]() -> CallResult<ByteBuffer> { return allocate_buffer(size); });
}

ByteBuffer wexo_ffi_wexo_mobile_ffi_buffer_from_bytes(HostBytes bytes, CallStatus* status) {
  return run_call<ByteBuffer>(status, [&]() -> CallResult<ByteBuffer> { return buffer_from_host(bytes); });
}

void wexo_ffi_wexo_mobile_ffi_buffer_free(ByteBuffer buffer, CallStatus* status) {
  run_call<void>(status, [&]() -> CallResult<void> {
    free_buffer(buffer);
    return {};
  });
}

ByteBuffer wexo_ffi_wexo_mobile_ffi_buffer_reserve(ByteBuffer buffer, uint64_t additional, CallStatus* status) {
  return run_call<ByteBuffer>(status, [&]() -> CallResult<ByteBuffer> { return reserve_buffer(buffer, additional); });
}

void wexo_ffi_wexo_mobile_ffi_fn_init_callback_wexoagentprovider(const CallbackTableWexoAgentProvider* table) {
  register_agent_provider_table(table);
}

void wexo_ffi_wexo_mobile_ffi_fn_init_callback_wexostreamingagentprovider(
    const CallbackTableWexoStreamingAgentProvider* table) {
  register_streaming_agent_provider_table(table);
}

}  // extern "C"
