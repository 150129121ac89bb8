#include "gateway/telemetry/provider_error_redaction.hpp"

#include "common/text/utf8_length.hpp"
#include "gateway/relay/display_text.hpp"

#include <array>

namespace wexo::telemetry {
namespace {

constexpr std::array<std::string_view, 16> kProviderCredentialMarkers = {
    "authorization", "bearer ", "basic ",   "api key",    "api_key", "apikey",   "access token", "access_token",
    "secret",        "token=",  "token:",   "password",   "credential", "cookie", "session=",     "session:"};

constexpr std::size_t kMonitorErrorChars = 240;

}  // namespace

bool names_provider_credential(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const std::string_view marker : kProviderCredentialMarkers) {
    if (lowered.find(marker) != std::string::npos) return true;
  }
  return false;
}

std::string redact_gateway_provider_error(std::string_view text) {
  if (names_provider_credential(text)) return std::string(REDACTED_PROVIDER_ERROR);
  return gateway::sanitize_display_text(text);
}

std::string redact_provider_error(std::string_view text) {
  if (names_provider_credential(text)) return std::string(REDACTED_PROVIDER_ERROR);
  return std::string(utf8_prefix(text, kMonitorErrorChars));
}

}  // namespace wexo::telemetry
