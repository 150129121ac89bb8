/*
 * Turns the error buffer of a failed callback into the typed error it encodes or a HostCallFault
 * with its text.
 */
#include "mobile-ffi/boundary/host_call.hpp"

namespace wexo::mobile_ffi {

WexoRuntimeError read_host_error(ByteBuffer error_buf) {
  Read<WexoRuntimeError> error =
      lift_buffer<WexoRuntimeError>(error_buf, [](NestedReader& in) { return read_runtime_error(in); });
  if (!error) throw HostCallFault(std::string(kHostCallFailed) + std::string(kHostErrorUnreadable) + error.error());
  return std::move(*error);
}

void throw_host_failure(ByteBuffer error_buf) {
  // A local owner, destroyed during unwinding, after its text was copied.
  const OwnedBuffer owned(error_buf);
  throw HostCallFault(std::string(kHostCallFailed) + std::string(owned.text()));
}

}  // namespace wexo::mobile_ffi
