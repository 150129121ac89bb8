#pragma once
// The checks of the free-text members of application feedback: a message (trimmed, bounded,
// printable, replaced whole when it looks like it carries a credential) and a path into the output
// (a bounded JSONPath of member names and indexes only).

#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server::api {

// What a message that looks sensitive is replaced with.
inline constexpr std::string_view kRedactedFeedbackMessage =
    "Application feedback contained sensitive details; message was redacted";

// Whether the text holds a credential marker (the provider-error markers, letters without case).
bool is_sensitive_feedback_text(std::string_view text);

// The value trimmed of Unicode white space; none for none or an empty result. Invalid "feedback
// <member> must be at most 512 printable bytes" over 512 bytes or with a control character (C0,
// DEL or C1).
Result<std::optional<std::string>, ApiError> bounded_feedback_text(std::string_view member,
                                                                   const std::optional<std::string>& value);

// The bounded message, or kRedactedFeedbackMessage when it is sensitive.
Result<std::optional<std::string>, ApiError> redact_feedback_message(const std::optional<std::string>& message);

// The bounded path when it is "$" followed by ".name" (a letter or "_", then letters, digits, "_"
// or "-") and "[digits]" segments and is not sensitive; else Invalid "feedback path must be a bounded
// JSONPath such as $.actions or $.actions[0]".
Result<std::optional<std::string>, ApiError> validate_feedback_path(const std::optional<std::string>& path);

}  // namespace wexo::server::api
