#pragma once
// What the Server stores in its trace tables never carries credentials: every JSON document goes
// through redact_json_value and every error text through redact_trace_error first. Pure functions.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/json/value.hpp"
#include "common/text/credential_markers.hpp"

namespace wexo::server::telemetry {

inline constexpr std::string_view kSensitiveValueText = "[REDACTED sensitive value]";
inline constexpr std::string_view kRedactedKeyText = "[REDACTED]";
inline constexpr std::string_view kDeepValueText = "[REDACTED deep value]";
inline constexpr std::string_view kSensitiveErrorText = "[REDACTED sensitive trace error]";
inline constexpr std::size_t kRedactionDepthLimit = 32;
inline constexpr std::size_t kTraceErrorCharLimit = 512;

// The trimmed, ASCII-lower-cased text starts with "data:", "bearer " or "basic ", or contains a
// credential marker ("token=", "password:", a project API key or gateway credential prefix, ...):
// the rule the comparison uploads share.
using wexo::is_sensitive_text;

// The key, reduced to its lower-cased ASCII letters and digits, ends with a credential word
// (authorization, apikey, accesstoken, refreshtoken, token, secret, password, credential, cookie,
// session, sessionid).
bool is_sensitive_key(std::string_view key);

// A copy with sensitive strings replaced, the whole value of sensitive keys replaced by
// "[REDACTED]" and every value 32 or more levels below the root replaced. Callers pass depth 0.
Json redact_json_value(const Json& value, std::size_t depth = 0);

// False only when redact_json_value(value, depth) would equal the value: the writers then store the
// value itself instead of a copy.
bool redaction_changes(const Json& value, std::size_t depth = 0);

// The document as the trace writers store it: redacted (redact_json_value, or the value itself when
// that changes nothing), as compact JSON text.
std::string stored_json_text(const Json& value);

// "[REDACTED sensitive trace error]" for a sensitive text; otherwise the text without control
// characters (tab and line feed stay), cut to 512 characters.
std::string redact_trace_error(std::string_view error);

// A provider's error text as it is stored and shown: "Provider failed; sensitive details were
// redacted" when it names a credential, else its first 240 characters with control characters
// turned into spaces.
std::string redact_provider_error_text(std::string_view text);

}  // namespace wexo::server::telemetry
