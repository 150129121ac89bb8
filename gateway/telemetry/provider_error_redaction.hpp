#pragma once
// Provider error texts cleaned before they are traced or shown. A text that names a credential
// anywhere (one of sixteen markers, ASCII letters compared without case) is replaced whole by
// "Provider failed; sensitive details were redacted"; any other text is bounded.
//
//   redact_gateway_provider_error(e)   // gateway telemetry: sanitize_display_text (512 characters)
//   redact_provider_error(e)           // monitor views: the first 240 characters, controls kept

#include <string>
#include <string_view>

namespace wexo::telemetry {

inline constexpr std::string_view REDACTED_PROVIDER_ERROR = "Provider failed; sensitive details were redacted";

// True when the text, its ASCII letters lower-cased, holds "authorization", "bearer ", "basic ",
// "api key", "api_key", "apikey", "access token", "access_token", "secret", "token=", "token:",
// "password", "credential", "cookie", "session=" or "session:".
bool names_provider_credential(std::string_view text);

std::string redact_gateway_provider_error(std::string_view text);
std::string redact_provider_error(std::string_view text);

}  // namespace wexo::telemetry
