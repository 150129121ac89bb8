/*
 * Keeps absence apart from failure: missing text succeeds with an empty optional, while present
 * text that does not decode is an error carrying the decoder's reason.
 */
#include "server/settings/server_certificate.hpp"

#include "common/encoding/base64.hpp"

namespace wexo::server {

Result<std::optional<Bytes>, std::string> decode_server_certificate_der(
    const std::optional<std::string_view>& der_b64) {
  if (!der_b64) return std::optional<Bytes>();
  auto bytes = base64_decode(*der_b64, Base64::standard);
  if (!bytes) return unexpected("server certificate DER is invalid: " + bytes.error());
  return std::optional<Bytes>(std::move(*bytes));
}

}  // namespace wexo::server
