#pragma once
// Redaction of traced values before they leave the gateway.
//
// redact_trace_io_value walks one JSON value and builds a new one in which credentials, values
// under credential-like member names, media and binary payloads are replaced by fixed placeholders,
// tool-call arguments given as JSON text are opened up and redacted inside, and nesting, container
// sizes and string lengths are bounded. It never fails and never touches its input; `changed` is
// set (never cleared) when anything was replaced, cut or found already shortened.
//
//   bool changed = false;
//   Json safe = redact_trace_io_value(input, 0, std::nullopt, changed);   // the root call
//
// Bounds of the result: at most 128 elements or 129 members per container, containers down to
// depth 4 (7 along "args"/"arguments", 6 under "function", 5 under "tool_calls"), strings of at
// most 98,304 characters.

#include "common/json/value.hpp"

#include <cstddef>
#include <optional>
#include <string_view>

namespace wexo::telemetry {

inline constexpr std::size_t MAX_REDACTION_DEPTH = 4;      // deeper containers are replaced
inline constexpr std::size_t MAX_REDACTED_ELEMENTS = 128;  // array elements kept
inline constexpr std::size_t MAX_REDACTED_MEMBERS = 128;   // object members kept, in name order
inline constexpr std::size_t MAX_REDACTED_STRING_CHARS = 98304;
inline constexpr std::size_t MIN_BASE64_CHARS = 128;

// Placeholders.
inline constexpr std::string_view REDACTED_PLACEHOLDER = "[REDACTED]";
inline constexpr std::string_view SENSITIVE_VALUE_PLACEHOLDER = "[REDACTED sensitive value]";
inline constexpr std::string_view BINARY_OBJECT_PLACEHOLDER = "<_wexoBinary object omitted>";
// The member that stands for the members after the 128th: named U+2026, holding "<more fields>".
inline constexpr std::string_view MORE_FIELDS_KEY = "\xE2\x80\xA6";
inline constexpr std::string_view MORE_FIELDS_PLACEHOLDER = "<more fields>";

// `depth` is 0 for the root; `context` is the member name the value stands under (array elements
// inherit their array's), none at the root.
Json redact_trace_io_value(const Json& value, std::size_t depth, std::optional<std::string_view> context,
                           bool& changed);

// redact_trace_io_value(value, 0, std::nullopt, changed), telling also whether the result shows
// truncation (json_value_shows_truncation in trace_io_summary.hpp) where `changed` does not say so
// already: after the call, `changed || shows_truncation` is `changed ||
// json_value_shows_truncation(result)`, found during the walk. `shows_truncation` is set, never
// cleared: a kept string holding " chars total>", or a member "truncated" holding true.
Json redact_trace_io_root_noting_truncation(const Json& value, bool& changed, bool& shows_truncation);

// The redaction applied to a value that already is a root redaction result, for testing that a
// value is in redacted form. It differs from redact_trace_io_value in two places only, so that it
// returns every root result of redact_trace_io_value unchanged:
// - a member named U+2026 holding "<more fields>" is set aside before the members are counted and
//   visited, and put back afterwards (otherwise, with names that sort after U+2026, a second pass
//   would count the marker as a real member and drop the 128th real one);
// - a string cut to length earlier (98,304 characters ending in "… <N chars total>", N > 98,304) is
//   searched for credential markers in its kept text only, trimmed on its own (the white space at
//   the cut was not at the end of the original text).
Json redact_trace_io_value_again(const Json& redacted, bool& changed);

// Whether redact_trace_io_value_again gives `redacted` back equal to itself, found by the same
// rules without building the copy. With `shows_truncation`, when the answer is true it is also set
// if json_value_shows_truncation(redacted) (trace_io_summary.hpp) is, found in the same walk (set,
// never cleared; left as it is when the answer is true and the value shows none; anything when the
// answer is false).
bool redaction_again_keeps(const Json& redacted, bool* shows_truncation = nullptr);

// True for a text that an earlier redaction produced: "[REDACTED]", "<more fields>",
// "[REDACTED sensitive value]", "<_wexoBinary object omitted>", any "<... omitted>" of at least 9
// bytes and any "<media/binary omitted: ... chars>" of at least 23 bytes.
bool is_redaction_placeholder(std::string_view text);

// Without Unicode white space at both ends: at least 128 bytes, a multiple of 4, and only ASCII
// letters, digits, "+", "/" and "=" (anywhere).
bool looks_like_base64(std::string_view text);

}  // namespace wexo::telemetry
