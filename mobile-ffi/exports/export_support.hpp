#pragma once
// What the object exports share: an item's Outcome mapped onto the call's result, and the
// reference a method call consumes.
//
//   return run_call<ByteBuffer>(status, [&]() -> CallResult<ByteBuffer> {
//     TakenBuffer text(manifest_json);                     // every buffer first
//     const auto self = embedded_runtime_handles().take(ptr);
//     return item(self->install_runtime_release(version, string_argument(text.release())), string_result);
//   });

#include <string>

#include "mobile-ffi/boundary/call_boundary.hpp"
#include "mobile-ffi/boundary/embedded_runtime.hpp"

namespace wexo::mobile_ffi {

inline ByteBuffer string_result(const std::string& text) { return buffer_from_text(text); }
inline std::int8_t bool_result(bool value) { return value ? 1 : 0; }

// The item's value lowered with `lower`, or its WexoRuntimeError as code 1.
template <class T, class Lower>
auto item(Outcome<T> outcome, Lower&& lower) -> CallResult<decltype(lower(std::declval<T&>()))> {
  if (!outcome) return unexpected(CallFailure::item(std::move(outcome).error()));
  return lower(*outcome);
}
inline CallResult<void> item(Outcome<void> outcome) {
  if (!outcome) return unexpected(CallFailure::item(std::move(outcome).error()));
  return {};
}

}  // namespace wexo::mobile_ffi
