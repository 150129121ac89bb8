#pragma once
// The library's side of one host callback call: the outcome the host wrote (a result buffer, or a
// CallStatus with code 1 or another code) read with the boundary's checks, and the catch-all of the
// worker that makes the call.
//
//   CallStatus status = fresh_host_status();
//   ByteBuffer result = empty_buffer();
//   table.invoke(host_handle, request, &result, &status);
//   WEXO_TRY(Response response, finish_host_call<Response>(status, result, read_response));
//
// Code 0 lifts the result buffer with `read` (the library takes the buffer over); code 1 fails with
// exactly the host's WexoRuntimeError; any other code, a result that fails a check, or an error
// buffer that cannot be read is an unexpected host failure: a HostCallFault is thrown, which aborts
// the calling thread's work. run_host_call_worker turns such an abort, like any other escape, into
// the text of a failed call.

#include <exception>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "mobile-ffi/boundary/boundary_fault.hpp"
#include "mobile-ffi/boundary/boundary_types.hpp"
#include "mobile-ffi/boundary/byte_buffer.hpp"
#include "mobile-ffi/boundary/call_boundary.hpp"
#include "wexo_mobile_ffi.h"

namespace wexo::mobile_ffi {

// An unexpected failure of a host callback.
class HostCallFault : public BoundaryFault {
 public:
  using BoundaryFault::BoundaryFault;
};

inline constexpr std::string_view kHostCallFailed = "host callback failed: ";
inline constexpr std::string_view kHostErrorUnreadable = "host callback error could not be read: ";

// The status a callback call starts with: code 0 and an empty error buffer.
inline CallStatus fresh_host_status() noexcept { return CallStatus{WEXO_CALL_SUCCESS, empty_buffer()}; }

// Reads the error buffer of a code 1 answer (taking it over); a failed read is a HostCallFault.
WexoRuntimeError read_host_error(ByteBuffer error_buf);
// The host's message of another code (taking the buffer over), as a HostCallFault.
[[noreturn]] void throw_host_failure(ByteBuffer error_buf);

template <class T, class Reader>
Result<T, WexoRuntimeError> finish_host_call(const CallStatus& status, ByteBuffer result, Reader&& read) {
  if (status.code == WEXO_CALL_SUCCESS) {
    Read<T> value = lift_buffer<T>(result, std::forward<Reader>(read));
    if (!value) throw HostCallFault(std::string(kHostCallFailed) + value.error());
    return std::move(*value);
  }
  // A result buffer next to a failure is not read, but it is ours now.
  if (result.data != nullptr) free_buffer(result);
  if (status.code == WEXO_CALL_ERROR) return unexpected(read_host_error(status.error_buf));
  throw_host_failure(status.error_buf);
}

// Runs `work` (returning Result<T, WexoRuntimeError>) as a host-call worker: whatever escapes it
// becomes a failed call with the fault's text, or "Unknown panic!" without one; nothing reaches
// std::terminate.
template <class T, class Work>
Result<T, CallFailure> run_host_call_worker(Work&& work) noexcept {
  try {
    Result<T, WexoRuntimeError> done = work();
    if (!done) return unexpected(CallFailure::item(std::move(done).error()));
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*done);
    }
  } catch (const std::exception& fault) {
    return unexpected(CallFailure::unexpected_failure(fault.what()));
  } catch (...) {
    return unexpected(CallFailure::unexpected_failure(std::string(kUnknownPanic)));
  }
}

}  // namespace wexo::mobile_ffi
