// The rules every gateway session record passes before it is used, stored or written.

#include "common/token_prefixes.hpp"
#include "gateway/session/session_record.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace wexo::gateway {
namespace {

using Check = Result<void, std::string>;

Check fail(std::string text) { return unexpected(std::move(text)); }

bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == ':' || c == '_';
}
bool is_control(unsigned char c) { return c < 32 || c == 127; }

// A control character: below U+0020 or from U+007F to U+009F (C1 controls are C2 80..C2 9F in UTF-8).
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (is_control(c)) return true;
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// 3 to 128 bytes of id-text characters: the length text first, then the characters text.
Check check_id_text(std::string_view text, std::string_view label) {
  if (text.size() < 3 || text.size() > 128) return fail(fmt::format("invalid {} length", label));
  if (!std::all_of(text.begin(), text.end(), is_id_char)) return fail(fmt::format("invalid {} characters", label));
  return {};
}

Check check_guest_app(const GuestProjectSummary& guest) {
  if (!guest.app_id.empty() && !is_app_id(guest.app_id)) return fail("invalid guest App ID");
  WEXO_CHECK(check_id_text(guest.app_slug, "guest app slug"));
  WEXO_CHECK(check_id_text(guest.deployment, "guest deployment"));
  const std::string_view path = guest.endpoint_path;
  if (path.empty() || path.front() != '/' || path.size() > 256 || has_control_character(path)) {
    return fail("invalid guest App endpoint path");
  }
  if (!is_prefixed_credential(guest.api_key, kProjectApiKeyPrefix, 56, 256)) return fail("invalid guest API key");
  if (!is_prefixed_credential(guest.claim_token, kGuestClaimPrefix, 56, 256)) {
    return fail("invalid guest claim token");
  }
  if (guest.expires_at.empty() || guest.expires_at.size() > 64 || has_control_character(guest.expires_at)) {
    return fail("invalid guest expiration");
  }
  return {};
}

}  // namespace

Result<void, std::string> check_gateway_device_token(std::string_view token) {
  if (!token.starts_with(kGatewayCredentialPrefix)) {
    return fail(fmt::format("Gateway Device Token must start with {}", kGatewayCredentialPrefix));
  }
  if (!is_prefixed_credential(token, kGatewayCredentialPrefix, 48, 256)) return fail("invalid Gateway Device Token");
  return {};
}

Result<void, std::string> validate_gateway_session_record(const GatewaySessionRecord& record) {
  WEXO_CHECK(record.identity.ensure_matches_private_key());
  if (record.gateway_id) WEXO_CHECK(check_id_text(*record.gateway_id, "Agent Gateway id"));
  if (record.device_token) {
    WEXO_CHECK(check_gateway_device_token(*record.device_token));
    if (record.gateway_id.has_value() != record.token_generation.has_value()) {
      return fail("Device Token is missing Gateway authorization metadata");
    }
    if (record.token_generation && *record.token_generation == 0) {
      return fail("Gateway token generation must be greater than zero");
    }
  } else if (record.token_generation || record.token_expires_at) {
    return fail("Gateway authorization metadata is missing its Device Token");
  }
  if (record.pending_app_id && !is_app_id(*record.pending_app_id)) return fail("invalid pending App ID");
  if (record.created_at_unix == 0) return fail("created_at_unix must be greater than zero");
  if (record.guest_app) WEXO_CHECK(check_guest_app(*record.guest_app));
  if (record.pairing) {
    const std::string& url = record.pairing->auth_url;
    if (url.empty() || url.size() > 2048 || has_control_character(url)) {
      return fail("Gateway authorization URL is invalid");
    }
  }
  return {};
}

Result<GatewaySessionRecord, std::string> GatewaySessionRecord::create(MachineIdentity identity,
                                                                       std::uint64_t created_at_unix) {
  GatewaySessionRecord record;
  record.identity = std::move(identity);
  record.created_at_unix = created_at_unix;
  WEXO_CHECK(validate_gateway_session_record(record));
  return record;
}

}  // namespace wexo::gateway
