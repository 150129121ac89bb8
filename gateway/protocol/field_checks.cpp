/*
 * Checks single protocol fields and reports the first fault as a text built from the field's name.
 * The checks are independent of each other, and the two identifier checks share one byte test but
 * differ in their bounds and in how precisely they name the fault.
 */
#include "gateway/protocol/field_checks.hpp"

#include <string>

#include "common/json/compact_size.hpp"
#include "common/text/unicode.hpp"

namespace wexo::protocol {
namespace {

ProtocolError invalid(std::string_view name) { return "invalid " + std::string(name); }

}  // namespace

bool is_identifier_byte(char c) noexcept {
  // Explicit ranges keep the test independent of the locale. Each byte of a non-ASCII UTF-8
  // character falls outside them, so such text is refused.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == ':' || c == '_';
}

bool is_error_code_byte(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

Result<void, ProtocolError> validate_protocol_identifier(std::string_view name, std::string_view text) {
  if (text.size() < MIN_PROTOCOL_IDENTIFIER_BYTES || text.size() > MAX_PROTOCOL_IDENTIFIER_BYTES) {
    return unexpected(invalid(name) + " length");
  }
  for (const char c : text) {
    if (!is_identifier_byte(c)) return unexpected(invalid(name) + " characters");
  }
  return {};
}

Result<void, ProtocolError> ensure_identifier_field(std::string_view name, std::string_view text, std::size_t min_bytes,
                                                    std::size_t max_bytes) {
  // A minimum of 0 lets an empty text pass, as the loop then has nothing to refuse.
  if (text.size() < min_bytes || text.size() > max_bytes) return unexpected(invalid(name));
  for (const char c : text) {
    if (!is_identifier_byte(c)) return unexpected(invalid(name));
  }
  return {};
}

Result<void, ProtocolError> ensure_text_field(std::string_view name, std::string_view text, std::size_t max_bytes) {
  // The zero byte needs its own test because U+0000 is well-formed UTF-8. The cheap length test
  // runs first, so an oversized text is never scanned.
  if (text.empty() || text.size() > max_bytes || text.find('\0') != std::string_view::npos || !is_valid_utf8(text)) {
    return unexpected(invalid(name));
  }
  return {};
}

Result<void, ProtocolError> ensure_json_field_size(std::string_view name, const Json& value, std::size_t limit_bytes) {
  const auto checked = json::checked_compact_json_size(value, limit_bytes, MAX_JSON_FIELD_DEPTH);
  // Writability is tested before the size, so a value that is both unwritable and too large is
  // reported as invalid. A missing size on a writable value means that the limit was passed.
  if (!checked.writable) return unexpected(invalid(name));
  if (!checked.size) return unexpected(std::string(name) + " is too large");
  return {};
}

Result<void, ProtocolError> ensure_channel_id(std::uint64_t channel_id) {
  if (channel_id == 0) return unexpected(std::string("channel id must be greater than zero"));
  return {};
}

}  // namespace wexo::protocol
