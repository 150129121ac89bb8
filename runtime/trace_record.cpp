#include "runtime/trace_record.hpp"

#include "runtime/manifest/validation.hpp"

namespace wexo::runtime {
namespace {

Result<void, RuntimeError> fail(std::string detail) { return unexpected(invalid_definition(std::move(detail))); }

// U+0000..U+001F, U+007F..U+009F (the C1 controls are two bytes in UTF-8: C2 80..C2 9F).
bool holds_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

Result<void, RuntimeError> validate_trace_identifier(std::string_view label, std::string_view text) {
  if (text.empty() || text.size() > MAX_TRACE_IDENTIFIER_BYTES || holds_control_character(text)) {
    return fail(std::string(label) + " must be a valid trace identifier");
  }
  return {};
}

Result<void, RuntimeError> validate_optional(std::string_view label, const std::optional<std::string>& text) {
  if (!text) return {};
  return validate_portable_identifier(label, *text);
}

}  // namespace

Result<RuntimeTraceRecord, json::JsonError> RuntimeTraceRecord::from_json(std::string_view text) {
  return json::decode_record<RuntimeTraceRecord>(text);
}

std::string RuntimeTraceRecord::to_json() const { return json::encode_record(*this); }

Result<void, RuntimeError> RuntimeTraceRecord::validate() const {
  WEXO_CHECK(validate_trace_identifier("trace", id));
  WEXO_CHECK(validate_portable_identifier("project", project_id));
  WEXO_CHECK(validate_trace_identifier("invocation", invocation_id));
  WEXO_CHECK(validate_portable_identifier("endpoint", endpoint));
  WEXO_CHECK(validate_optional("agent", agent));
  WEXO_CHECK(validate_optional("provider", provider));
  WEXO_CHECK(validate_optional("capability", capability));
  if (status != "completed" && status != "error" && status != "cancelled") {
    return fail("runtime trace status is invalid");
  }
  if (duration_ms > MAX_TRACE_DURATION_MS) return fail("runtime trace duration is invalid");
  if (created_at_ms == 0) return fail("runtime trace timestamp is invalid");
  return {};
}

}  // namespace wexo::runtime
