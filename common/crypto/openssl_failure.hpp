#pragma once
// Internal to common/crypto: turning OpenSSL's error queue into text.

#include <string>
#include <string_view>

namespace wexo::crypto::detail {

// Empties the calling thread's OpenSSL error queue and returns "<what>: <reason of the last error>".
std::string openssl_error_text(std::string_view what);

// For operations that can only fail through an OpenSSL internal fault (memory exhausted, broken
// provider): such a fault is not an expected outcome, so it escapes as std::runtime_error and the task
// boundary turns it into the layer's internal error.
[[noreturn]] void throw_openssl_failure(std::string_view what);

}  // namespace wexo::crypto::detail
