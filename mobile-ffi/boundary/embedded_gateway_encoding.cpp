#include "mobile-ffi/boundary/embedded_gateway_encoding.hpp"

namespace wexo::mobile_ffi {

Read<WexoEmbeddedGatewayConfig> read_embedded_gateway_config(NestedReader& in) {
  WexoEmbeddedGatewayConfig config;
  WEXO_TRY(config.server_url, in.string());
  WEXO_TRY(config.runtime_database_path, in.string());
  WEXO_TRY(const bool pinned, in.optional_tag());
  if (pinned) {
    WEXO_TRY(config.server_certificate_der, in.bytes());
  }
  WEXO_TRY(config.gateway_metadata_json, in.string());
  return config;
}

void write_embedded_gateway_status(NestedWriter& out, const WexoEmbeddedGatewayStatus& status) {
  out.put_variant(static_cast<std::int32_t>(status.state) + 1);
  out.put_optional_string(status.last_error);
  out.put_bool(status.guest_project.has_value());
  if (const auto& guest = status.guest_project) {
    out.put_string(guest->project_slug);
    out.put_string(guest->endpoint_path);
    out.put_string(guest->claim_token);
    out.put_string(guest->expires_at);
  }
  out.put_bool(status.authorization.has_value());
  if (const auto& authorization = status.authorization) {
    out.put_string(authorization->gateway_id);
    out.put_string(authorization->device_token);
    out.put_u64(authorization->generation);
    out.put_string(authorization->expires_at);
  }
  out.put_bool(status.pairing.has_value());
  if (const auto& pairing = status.pairing) {
    out.put_string(pairing->request_id);
    out.put_string(pairing->auth_url);
  }
}

}  // namespace wexo::mobile_ffi
