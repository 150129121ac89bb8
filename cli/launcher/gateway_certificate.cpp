/*
 * Decodes the local Server's certificate into the gateway's settings; a decoding error returns
 * before the assignment, so the earlier value stays.
 */
#include "cli/launcher/gateway_certificate.hpp"

#include "server/settings/server_certificate.hpp"

namespace wexo::cli {

Result<void, std::string> set_server_certificate(GatewaySettings& settings,
                                                 const std::optional<std::string_view>& certificate_der_b64) {
  WEXO_TRY(settings.server_certificate, server::decode_server_certificate_der(certificate_der_b64));
  return {};
}

}  // namespace wexo::cli
