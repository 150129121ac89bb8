/*
 * Opens the mobile library once with dlopen and turns names into callable functions, throwing
 * std::runtime_error when the load, a lookup or a status-checked call fails. Texts go in through
 * buffer() and come back through take(), which copies the bytes and then hands the buffer to
 * free(). buffer() and free() each use a CallStatus of their own.
 */
#include "tests/mobile-ffi/loaded_library.hpp"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace wexo::testing {

LoadedLibrary& LoadedLibrary::get() {
  // If the initializer throws, the static stays uninitialized and the next get() tries again.
  static LoadedLibrary library = [] {
    void* handle = dlopen(WEXO_MOBILE_FFI_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) throw std::runtime_error(std::string("dlopen failed: ") + dlerror());
    return LoadedLibrary(handle);
  }();
  return library;
}

void* LoadedLibrary::symbol(std::string_view name) const {
  const std::string text(name);
  void* found = dlsym(handle_, text.c_str());
  if (found == nullptr) throw std::runtime_error("missing exported symbol " + text);
  return found;
}

ByteBuffer LoadedLibrary::buffer(std::string_view bytes) const {
  CallStatus status = fresh_status();
  const HostBytes host{static_cast<std::int32_t>(bytes.size()), reinterpret_cast<const std::uint8_t*>(bytes.data())};
  const ByteBuffer out = fn<ByteBuffer(HostBytes, CallStatus*)>(ffi_name("buffer_from_bytes"))(host, &status);
  if (status.code != 0) throw std::runtime_error("copy-in failed");
  return out;
}

void LoadedLibrary::free(ByteBuffer buffer) const {
  CallStatus status = fresh_status();
  fn<void(ByteBuffer, CallStatus*)>(ffi_name("buffer_free"))(buffer, &status);
  if (status.code != 0) throw std::runtime_error("free failed");
}

std::string LoadedLibrary::take(ByteBuffer buffer) const {
  std::string out;
  if (buffer.len != 0) out.assign(reinterpret_cast<const char*>(buffer.data), static_cast<std::size_t>(buffer.len));
  free(buffer);
  return out;
}

std::string LoadedLibrary::take_error(CallStatus& status) const {
  const ByteBuffer error = status.error_buf;
  // Emptied before take() frees the copy, so the caller's status no longer points at released
  // memory.
  status.error_buf = ByteBuffer{0, 0, nullptr};
  return take(error);
}

}  // namespace wexo::testing
