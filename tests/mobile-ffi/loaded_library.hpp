#pragma once
// The test host of the mobile library: libwexo_mobile_ffi.so loaded with dlopen, its functions
// resolved by name, and the small conveniences an app's bindings would have (buffers from texts,
// texts from buffers, a fresh CallStatus per call).
//
//   LoadedLibrary& lib = LoadedLibrary::get();
//   CallStatus status = fresh_status();
//   ByteBuffer url = lib.fn<ByteBuffer(ByteBuffer, CallStatus*)>("..._fn_func_parse_wexo_openclaw_endpoint")(
//       lib.buffer("http://localhost"), &status);
//   std::string bytes = lib.take(url);   // copied out and freed through the library

#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "wexo_mobile_ffi.h"

namespace wexo::testing {

inline CallStatus fresh_status() { return CallStatus{0, ByteBuffer{0, 0, nullptr}}; }

class LoadedLibrary {
 public:
  // The library, loaded once per test program.
  static LoadedLibrary& get();

  // The exported symbol `name`; a missing symbol fails the test with a fatal assertion.
  void* symbol(std::string_view name) const;
  template <class Signature>
  Signature* fn(std::string_view name) const {
    return reinterpret_cast<Signature*>(symbol(name));
  }

  // A library buffer holding `bytes` (made with the copy-in function).
  ByteBuffer buffer(std::string_view bytes) const;
  // The buffer's bytes; the buffer is freed through the library.
  std::string take(ByteBuffer buffer) const;
  // The error buffer's bytes of a failed call; the buffer is freed through the library.
  std::string take_error(CallStatus& status) const;
  void free(ByteBuffer buffer) const;

 private:
  explicit LoadedLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

// The common prefix of the exported item functions.
inline std::string ffi_name(std::string_view family_and_item) {
  return "wexo_ffi_wexo_mobile_ffi_" + std::string(family_and_item);
}

}  // namespace wexo::testing
