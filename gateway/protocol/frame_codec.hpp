#pragma once
// Reading and writing frames. Stateless; any thread may call these at any time.
//
// Decoding: an empty text is "protocol frame is empty"; a text over MAX_PROTOCOL_FRAME_BYTES is
// "protocol frame is too large" and is not parsed; a text that is not exactly one JSON value holding
// one of the three frame records (strict: unknown, duplicate or missing members, wrong types and a
// null in a typed optional member are refused; the array form with the type tag first is accepted)
// is "invalid protocol frame", without the reason. The frame is then validated.
//
// Encoding: validates, writes compact JSON with members in declared order and the type tag first,
// leaving absent members out, then checks the size.
//
// The Agent Gateway socket uses the gateway_ pair, whose texts say "gateway frame"; the plain pair
// serves the runtime bridge.

#include <string>
#include <string_view>

#include "common/result.hpp"
#include "gateway/protocol/frame.hpp"

namespace wexo::protocol {

Result<ProtocolFrame, ProtocolError> decode_protocol_frame(std::string_view text);
Result<std::string, ProtocolError> encode_protocol_frame(const ProtocolFrame& frame);
// The size check that ends encoding, for a frame's text written by other means: `text` when it is
// at most MAX_PROTOCOL_FRAME_BYTES, else "protocol frame is too large".
Result<std::string, ProtocolError> bounded_protocol_frame_text(std::string text);

// The first empty required text, in this order: request `id`, `method`; response `id`, then (with an
// `error`) its `code`, `message`; event `event`. Texts are "<label> must not be empty". Nothing else
// is checked here.
Result<void, ProtocolError> validate_protocol_frame(const ProtocolFrame& frame);

Result<ProtocolFrame, ProtocolError> decode_gateway_frame(std::string_view text);
Result<std::string, ProtocolError> encode_gateway_frame(const ProtocolFrame& frame);
// bounded_protocol_frame_text with the gateway's text, "gateway frame is too large".
Result<std::string, ProtocolError> bounded_gateway_frame_text(std::string text);

// `text` with every "protocol frame" replaced by "gateway frame".
std::string gateway_frame_error_text(std::string_view text);

}  // namespace wexo::protocol
