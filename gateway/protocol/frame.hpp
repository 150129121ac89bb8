#pragma once
// The frames of the Agent Gateway WebSocket (and of the runtime bridge): every text message is one
// JSON object that is a request, a response or an event.
//
//   auto frame = decode_gateway_frame(text);        // ProtocolFrame or the error text
//   if (auto* request = std::get_if<RequestFrame>(&*frame)) ...
//   auto text = encode_gateway_frame(ResponseFrame{.id = "1", .ok = true});
//
// The frame codec knows nothing of methods, event names or payload records. Free-form members
// (`params`, `payload`, `details`) are generic JSON values: absent (nullopt) and a present null are
// different things, and both survive a round trip. The type tag ("req", "res", "event") belongs to
// the record kind and is not stored.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "common/json/value.hpp"

namespace wexo::protocol {

// The `type` tag of a frame record. It holds nothing: the record kind decides the tag, the encoder
// writes it and the decoder requires it.
enum class FrameKind : std::uint8_t { request, response, event };
template <FrameKind Kind>
struct FrameTag {};

// Errors of the protocol layer are single human-readable texts with no code.
using ProtocolError = std::string;

// Largest frame text, decoded or produced, in bytes (17 MiB).
inline constexpr std::size_t MAX_PROTOCOL_FRAME_BYTES = 17 * 1024 * 1024;

struct StateVersion {
  std::uint64_t presence = 0;
  std::uint64_t health = 0;
};

// The error of a failed response. `details` may be a present null.
struct ErrorShape {
  std::string code;
  std::string message;
  std::optional<Json> details;
  std::optional<bool> retryable;
  std::optional<std::uint64_t> retry_after_ms;  // `retryAfterMs`
};

// {"type":"req","id":...,"method":...,"params":...}
struct RequestFrame {
  [[no_unique_address]] FrameTag<FrameKind::request> type;
  std::string id;
  std::string method;
  std::optional<Json> params;
};

// {"type":"res","id":...,"ok":...,"payload":...,"error":...}. `ok` and `error` may disagree; what a
// response means is decided above the codec.
struct ResponseFrame {
  [[no_unique_address]] FrameTag<FrameKind::response> type;
  std::string id;
  bool ok = false;
  std::optional<Json> payload;
  std::optional<ErrorShape> error;
};

// {"type":"event","event":...,"payload":...,"seq":...,"stateVersion":...}
struct EventFrame {
  [[no_unique_address]] FrameTag<FrameKind::event> type;
  std::string event;
  std::optional<Json> payload;
  std::optional<std::uint64_t> seq;
  std::optional<StateVersion> state_version;  // `stateVersion`
};

using ProtocolFrame = std::variant<RequestFrame, ResponseFrame, EventFrame>;

}  // namespace wexo::protocol
