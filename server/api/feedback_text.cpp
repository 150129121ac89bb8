/*
 * Cleans optional feedback text in layers. bounded_feedback_text trims and limits a value, and the
 * message and path functions both start from its result, so their own tests see trimmed, printable
 * text only. They part on sensitive content: a message is swapped for a fixed sentence and still
 * accepted, a path is refused.
 */
#include "server/api/feedback_text.hpp"

#include "common/text/credential_markers.hpp"
#include "common/text/unicode.hpp"

namespace wexo::server::api {

namespace {

// Counted in UTF-8 bytes after trimming, not in characters: 256 two-byte letters fit, 257 do not.
constexpr std::size_t kFeedbackTextLimit = 512;

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Every character decodes and none is a control character.
bool is_printable(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // decode_utf8 moves `pos` on; the loop has no other step.
    const auto decoded = decode_utf8(text, pos);
    if (!decoded || is_control(*decoded)) return false;
  }
  return true;
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// "$" then ".member" or "[digits]" segments, nothing else.
bool is_bounded_json_path(std::string_view path) {
  // "$" alone passes, since the loop below then has nothing to read.
  if (path.empty() || path[0] != '$') return false;
  std::size_t i = 1;
  while (i < path.size()) {
    if (path[i] == '.') {
      ++i;
      // A name needs a first character of its own, so "$." and "$.1a" fail.
      if (i >= path.size() || !(is_ascii_letter(path[i]) || path[i] == '_')) return false;
      ++i;
      while (i < path.size() &&
             (is_ascii_letter(path[i]) || is_ascii_digit(path[i]) || path[i] == '_' || path[i] == '-')) {
        ++i;
      }
    } else if (path[i] == '[') {
      ++i;
      const std::size_t digits = i;
      while (i < path.size() && is_ascii_digit(path[i])) ++i;
      // No digits ("$[]") and a missing bracket ("$[12") both fail. The length test has to stand
      // before the read of path[i].
      if (i == digits || i >= path.size() || path[i] != ']') return false;
      ++i;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

bool is_sensitive_feedback_text(std::string_view text) { return kProviderErrorMarkers.found_in(text); }

Result<std::optional<std::string>, ApiError> bounded_feedback_text(std::string_view member,
                                                                   const std::optional<std::string>& value) {
  if (!value) return std::optional<std::string>{};
  const std::string_view trimmed = trim_whitespace(*value);
  if (trimmed.empty()) return std::optional<std::string>{};
  if (trimmed.size() > kFeedbackTextLimit || !is_printable(trimmed)) {
    return unexpected(ApiError::invalid("feedback " + std::string(member) + " must be at most 512 printable bytes"));
  }
  return std::optional<std::string>(std::string(trimmed));
}

Result<std::optional<std::string>, ApiError> redact_feedback_message(const std::optional<std::string>& message) {
  WEXO_TRY(std::optional<std::string> bounded, bounded_feedback_text("message", message));
  // The text is replaced whole instead of cutting the marker out, so nothing around it is kept
  // either.
  if (bounded && is_sensitive_feedback_text(*bounded)) return std::optional<std::string>(kRedactedFeedbackMessage);
  return bounded;
}

Result<std::optional<std::string>, ApiError> validate_feedback_path(const std::optional<std::string>& path) {
  WEXO_TRY(std::optional<std::string> bounded, bounded_feedback_text("path", path));
  // A well-formed path can still carry a credential marker in a member name, hence the second
  // test.
  if (bounded && (!is_bounded_json_path(*bounded) || is_sensitive_feedback_text(*bounded))) {
    return unexpected(ApiError::invalid("feedback path must be a bounded JSONPath such as $.actions or $.actions[0]"));
  }
  return bounded;
}

}  // namespace wexo::server::api
