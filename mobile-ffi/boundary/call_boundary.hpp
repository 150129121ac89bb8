#pragma once
// One exported call: its arguments read with the boundary's checks, its item run, and every way it
// can end written into the CallStatus. Nothing escapes an exported function: an item's
// WexoRuntimeError is code 1, an argument that cannot be read or an internal fault is code 2 with its
// text ("Unknown panic!" when the fault has none).
//
//   extern "C" ByteBuffer wexo_ffi_..._fn_func_parse(ByteBuffer url, CallStatus* status) {
//     return run_call<ByteBuffer>(status, [&]() -> CallResult<ByteBuffer> {
//       const std::string text = string_argument(url);
//       ...
//     });
//   }

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/result.hpp"
#include "mobile-ffi/boundary/boundary_types.hpp"
#include "mobile-ffi/boundary/byte_buffer.hpp"
#include "mobile-ffi/boundary/nested_reader.hpp"
#include "wexo_mobile_ffi.h"

namespace wexo::mobile_ffi {

// How a call that did not succeed ends: code 1 with the item's error, or code 2 with a text.
struct CallFailure {
  std::int8_t code = WEXO_CALL_UNEXPECTED_FAILURE;
  WexoRuntimeError error;  // code 1
  std::string text;        // code 2

  static CallFailure item(WexoRuntimeError error) { return {WEXO_CALL_ERROR, std::move(error), {}}; }
  static CallFailure unexpected_failure(std::string text) {
    return {WEXO_CALL_UNEXPECTED_FAILURE, {}, std::move(text)};
  }
  bool operator==(const CallFailure&) const = default;
};
template <class T>
using CallResult = Result<T, CallFailure>;

inline constexpr std::string_view kUnknownPanic = "Unknown panic!";

// Writes a failure into `status` (nothing when `status` is null). Never throws: when even the error
// buffer cannot be made, the code is still set.
void write_failure(CallStatus* status, const CallFailure& failure) noexcept;

// The zero value of an exported result type.
template <class T>
T zero_value() noexcept {
  if constexpr (std::is_same_v<T, ByteBuffer>) {
    return empty_buffer();
  } else {
    return T{};
  }
}

// Runs `body` (returning CallResult<T>, or nothing for void) and maps its outcome onto `status`.
template <class T, class F>
T run_call(CallStatus* status, F&& body) noexcept {
  try {
    if constexpr (std::is_void_v<T>) {
      auto done = body();
      if (!done) write_failure(status, done.error());
      return;
    } else {
      CallResult<T> result = body();
      if (result) return std::move(*result);
      write_failure(status, result.error());
    }
  } catch (const std::exception& fault) {
    write_failure(status, CallFailure::unexpected_failure(fault.what()));
  } catch (...) {
    write_failure(status, CallFailure::unexpected_failure(std::string(kUnknownPanic)));
  }
  if constexpr (!std::is_void_v<T>) return zero_value<T>();
}

// A top-level string argument: the buffer's bytes taken as UTF-8; the buffer is released. A buffer
// record fault throws BoundaryFault.
std::string string_argument(ByteBuffer buffer);

// "Failed to convert arg '<name>':\n<reason>".
std::string argument_failure_text(std::string_view name, std::string_view reason);

// Reads a whole top-level compound value from `buffer` (taken over and released) with `read`, which
// gets a NestedReader and returns Read<T>; every byte must be used.
template <class T, class Reader>
Read<T> lift_buffer(ByteBuffer buffer, Reader&& read) {
  const OwnedBuffer owned(buffer);
  NestedReader in(owned.bytes());
  Read<T> value = read(in);
  if (!value) return value;
  WEXO_CHECK(in.finish());
  return value;
}

// A compound argument named `name`, read with lift_buffer. A failed check becomes a code 2 failure
// "Failed to convert arg '<name>':\n<reason>".
template <class T, class Reader>
CallResult<T> lift_argument(std::string_view name, ByteBuffer buffer, Reader&& read) {
  Read<T> value = lift_buffer<T>(buffer, std::forward<Reader>(read));
  if (!value) return unexpected(CallFailure::unexpected_failure(argument_failure_text(name, value.error())));
  return std::move(*value);
}

// Lowers a compound result written by `write` (given a NestedWriter) into a new buffer.
template <class Writer>
ByteBuffer lower_result(Writer&& write) {
  NestedWriter out;
  write(out);
  return std::move(out).finish();
}

}  // namespace wexo::mobile_ffi
