/*
 * Reads OpenSSL's per-thread error queue until it is empty and formats the newest entry, either as
 * returned text or as an exception.
 */
#include "common/crypto/openssl_failure.hpp"

#include <openssl/err.h>

#include <array>
#include <stdexcept>

namespace wexo::crypto::detail {

std::string openssl_error_text(std::string_view what) {
  // ERR_get_error removes the oldest entry and gives 0 once the queue is empty, so `last` ends as
  // the newest code.
  unsigned long last = 0;
  while (unsigned long code = ERR_get_error()) last = code;
  std::string text(what);
  if (last == 0) return text + ": unknown OpenSSL error";
  std::array<char, 256> reason{};
  ERR_error_string_n(last, reason.data(), reason.size());
  return text + ": " + reason.data();
}

void throw_openssl_failure(std::string_view what) { throw std::runtime_error(openssl_error_text(what)); }

}  // namespace wexo::crypto::detail
