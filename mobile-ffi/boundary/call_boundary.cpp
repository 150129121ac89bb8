#include "mobile-ffi/boundary/call_boundary.hpp"

#include <fmt/format.h>

namespace wexo::mobile_ffi {

void write_failure(CallStatus* status, const CallFailure& failure) noexcept {
  if (status == nullptr) return;
  if (failure.code == WEXO_CALL_ERROR) {
    status->code = WEXO_CALL_ERROR;
    try {
      status->error_buf = lower_result([&](NestedWriter& out) { write_runtime_error(out, failure.error); });
    } catch (...) {
      status->code = WEXO_CALL_UNEXPECTED_FAILURE;
      status->error_buf = empty_buffer();
    }
    return;
  }
  status->code = WEXO_CALL_UNEXPECTED_FAILURE;
  try {
    status->error_buf = buffer_from_text(failure.text);
  } catch (...) {
    status->error_buf = empty_buffer();
  }
}

std::string string_argument(ByteBuffer buffer) {
  const OwnedBuffer owned(buffer);
  return std::string(owned.text());
}

std::string argument_failure_text(std::string_view name, std::string_view reason) {
  return fmt::format("Failed to convert arg '{}':\n{}", name, reason);
}

}  // namespace wexo::mobile_ffi
