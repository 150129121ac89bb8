#pragma once
// Small checks on the fields of protocol messages, shared by the message validation and by every
// subsystem that takes protocol identifiers. Each returns nothing or one error text built from the
// field's name ("agent id" gives "invalid agent id length"); lengths are bytes of UTF-8.
//
//   WEXO_CHECK(validate_protocol_identifier("agent id", params.agent_id));
//   WEXO_CHECK(ensure_text_field("agent name", agent.name, 128));
//   WEXO_CHECK(ensure_json_field_size("input", params.input, MAX_GATEWAY_PAYLOAD_BYTES));
//
// All are pure and keep no state.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json/value.hpp"
#include "common/result.hpp"
#include "common/text/echoed_text.hpp"
#include "gateway/protocol/frame.hpp"

namespace wexo::protocol {

inline constexpr std::size_t MIN_PROTOCOL_IDENTIFIER_BYTES = 3;
inline constexpr std::size_t MAX_PROTOCOL_IDENTIFIER_BYTES = 128;

// Deepest nesting of arrays and objects a JSON field may have: what the JSON reader accepts, so
// that a value that passes can be read back by the peer.
inline constexpr std::size_t MAX_JSON_FIELD_DEPTH = 127;

// ASCII letters and digits, "-", ".", ":" and "_".
bool is_identifier_byte(char c) noexcept;
// Capital ASCII letters, digits and "_".
bool is_error_code_byte(char c) noexcept;

// 3 to 128 identifier bytes. "invalid <name> length" for the length (tested first), else
// "invalid <name> characters".
Result<void, ProtocolError> validate_protocol_identifier(std::string_view name, std::string_view text);

// `min_bytes` to `max_bytes` (inclusive) identifier bytes; "invalid <name>" for either fault.
Result<void, ProtocolError> ensure_identifier_field(std::string_view name, std::string_view text, std::size_t min_bytes,
                                                    std::size_t max_bytes);

// 1 to `max_bytes` bytes of well-formed UTF-8 without U+0000 (tab, line feed and the other control
// characters pass); "invalid <name>" otherwise.
Result<void, ProtocolError> ensure_text_field(std::string_view name, std::string_view text, std::size_t max_bytes);

// At most `limit_bytes` of compact JSON ("<name> is too large"). A value that cannot be written as
// JSON the reader takes back (a string or key that is not UTF-8, binary or discarded nodes, nesting
// deeper than MAX_JSON_FIELD_DEPTH) is "invalid <name>"; that is tested first. One walk checks and
// counts; past the limit it only checks.
Result<void, ProtocolError> ensure_json_field_size(std::string_view name, const Json& value, std::size_t limit_bytes);

// Any value but 0; "channel id must be greater than zero".
Result<void, ProtocolError> ensure_channel_id(std::uint64_t channel_id);

// A peer's text (a method, an event name, a protocol id) as an error text repeats it: the common
// echoed_text, unchanged up to MAX_ECHOED_BYTES, else cut there and marked with "...".
inline constexpr std::size_t MAX_ECHOED_BYTES = kMaxEchoedBytes;
using ::wexo::echoed_text;

}  // namespace wexo::protocol
