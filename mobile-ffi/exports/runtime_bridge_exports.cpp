// WexoEmbeddedRuntime: the runtime bridge's two methods.
#include "mobile-ffi/exports/export_support.hpp"
#include "wexo_mobile_ffi.h"

using namespace wexo::mobile_ffi;

namespace {

ByteBuffer frames_result(const std::vector<std::string>& frames) {
  return lower_result([&](NestedWriter& out) {
    out.put_length(frames.size());
    for (const std::string& frame : frames) out.put_string(frame);
  });
}

}  // namespace

extern "C" {

ByteBuffer wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_handle_bridge_frame(uint64_t ptr,
                                                                                      ByteBuffer encoded_frame,
                                                                                      CallStatus* status) {
  return run_call<ByteBuffer>(status, [&]() -> CallResult<ByteBuffer> {
    TakenBuffer frame(encoded_frame);
    const auto self = embedded_runtime_handles().take(ptr);
    const std::string text = string_argument(frame.release());
    return item(self->handle_bridge_frame(text), frames_result);
  });
}

ByteBuffer wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_drain_bridge_frames(uint64_t ptr,
                                                                                      CallStatus* status) {
  return run_call<ByteBuffer>(status, [&]() -> CallResult<ByteBuffer> {
    const auto self = embedded_runtime_handles().take(ptr);
    return item(self->drain_bridge_frames(), frames_result);
  });
}

}  // extern "C"
