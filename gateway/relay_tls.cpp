/*
 * Turns configured relay input into checked values: certificate bytes into a shared trust object,
 * and an address plus a path into display text, with failures returned as messages.
 */
#include "gateway/relay_tls.hpp"

#include "common/text/unicode.hpp"
#include "common/url/url.hpp"

namespace wexo::gateway {

Result<std::shared_ptr<const net::PinnedCertificate>, std::string> build_pinned_relay_tls_config(ByteView certificate) {
  if (certificate.empty()) return unexpected(std::string("the pinned server certificate is empty"));
  auto pinned = net::PinnedCertificate::from_der(
      std::string(reinterpret_cast<const char*>(certificate.data()), certificate.size()));
  // The parser's reason is kept in the message, so a malformed certificate can be told from an
  // empty one.
  if (!pinned) return unexpected("the pinned server certificate is invalid: " + pinned.error());
  return std::make_shared<const net::PinnedCertificate>(std::move(*pinned));
}

Result<std::string, std::string> server_endpoint_url(std::string_view address, std::string_view path) {
  auto url = Url::parse(trim_whitespace(address));
  if (!url) return unexpected(std::string("Wexo Server address must be a valid HTTP or HTTPS URL"));
  // The loop below tests for empty text first because back() on an empty string is undefined.
  std::string text = url->join(path).serialize();
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace wexo::gateway
