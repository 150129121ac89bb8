#include "gateway/protocol/frame_codec.hpp"

#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/json/codec.hpp"

namespace wexo::protocol {
namespace {

constexpr std::string_view tag_word(FrameKind kind) {
  switch (kind) {
    case FrameKind::request: return "req";
    case FrameKind::response: return "res";
    case FrameKind::event: return "event";
  }
  return "";
}

}  // namespace
}  // namespace wexo::protocol

namespace wexo::json {

// A frame's `type`: exactly the record kind's word (case-sensitive, compared after unescaping).
template <protocol::FrameKind Kind>
struct JsonCodec<protocol::FrameTag<Kind>> {
  static bool decode(Decoder& d, protocol::FrameTag<Kind>&) {
    std::string word;
    if (!d.read_string(word)) return false;
    if (word != protocol::tag_word(Kind)) return d.fail_data("unexpected frame type");
    return true;
  }
  static void encode(Encoder& e, const protocol::FrameTag<Kind>&) { e.write_string(protocol::tag_word(Kind)); }
};

// Optional members of a frame: absent is none and may be left off the end of the array form. A
// free-form member (Json) keeps a present null as a null value; for any other type null is refused.
// (null_refused() means "null is read by the inner kind", which for Json is a null value.)
template <class T, class M>
constexpr auto frame_optional(std::string_view name, std::optional<M> T::*member) {
  return optional(name, member).null_refused().trailing();
}

template <>
struct RecordTraits<protocol::StateVersion> {
  using T = protocol::StateVersion;
  static constexpr std::string_view name = "StateVersion";
  static constexpr auto fields = std::tuple{field("presence", &T::presence), field("health", &T::health)};
};

template <>
struct RecordTraits<protocol::ErrorShape> {
  using T = protocol::ErrorShape;
  static constexpr std::string_view name = "ErrorShape";
  static constexpr auto fields =
      std::tuple{field("code", &T::code), field("message", &T::message), frame_optional("details", &T::details),
                 frame_optional("retryable", &T::retryable), frame_optional("retryAfterMs", &T::retry_after_ms)};
};

template <>
struct RecordTraits<protocol::RequestFrame> {
  using T = protocol::RequestFrame;
  static constexpr std::string_view name = "RequestFrame";
  static constexpr auto fields = std::tuple{field("type", &T::type), field("id", &T::id), field("method", &T::method),
                                            frame_optional("params", &T::params)};
};

template <>
struct RecordTraits<protocol::ResponseFrame> {
  using T = protocol::ResponseFrame;
  static constexpr std::string_view name = "ResponseFrame";
  static constexpr auto fields = std::tuple{field("type", &T::type), field("id", &T::id), field("ok", &T::ok),
                                            frame_optional("payload", &T::payload), frame_optional("error", &T::error)};
};

template <>
struct RecordTraits<protocol::EventFrame> {
  using T = protocol::EventFrame;
  static constexpr std::string_view name = "EventFrame";
  static constexpr auto fields =
      std::tuple{field("type", &T::type), field("event", &T::event), frame_optional("payload", &T::payload),
                 frame_optional("seq", &T::seq), frame_optional("stateVersion", &T::state_version)};
};

}  // namespace wexo::json

namespace wexo::protocol {
namespace {

constexpr std::string_view kFrameEmpty = "protocol frame is empty";
constexpr std::string_view kFrameTooLarge = "protocol frame is too large";
constexpr std::string_view kFrameInvalid = "invalid protocol frame";

// The first of the frame records that takes the text. Each demands its own type tag and refuses the
// others' members, so at most one can; the reason of a failure is not kept.
template <std::size_t I = 0>
Result<ProtocolFrame, ProtocolError> parse_frame(std::string_view text) {
  if constexpr (I == std::variant_size_v<ProtocolFrame>) {
    return unexpected(std::string(kFrameInvalid));
  } else {
    auto frame = json::decode_record<std::variant_alternative_t<I, ProtocolFrame>>(text);
    if (frame) return ProtocolFrame(std::in_place_index<I>, std::move(frame).value());
    return parse_frame<I + 1>(text);
  }
}

template <std::size_t I>
Result<ProtocolFrame, ProtocolError> parse_frame_as(std::string_view text) {
  auto frame = json::decode_record<std::variant_alternative_t<I, ProtocolFrame>>(text);
  if (frame) return ProtocolFrame(std::in_place_index<I>, std::move(frame).value());
  return unexpected(std::string(kFrameInvalid));
}

// Whether the text opens with the type tag of `kind` as the encoders write it: `{"type":"<word>"`,
// no white space, no escape.
bool opens_with_tag(std::string_view text, FrameKind kind) {
  constexpr std::string_view head = R"({"type":")";
  const std::string_view word = tag_word(kind);
  return text.size() > head.size() + word.size() && text.starts_with(head) &&
         text.substr(head.size(), word.size()) == word && text[head.size() + word.size()] == '"';
}

// A text that opens with a plain type tag is read only as the record of that tag, which is what
// parse_frame comes to: every other record reads that member first and refuses its word.
Result<ProtocolFrame, ProtocolError> read_frame(std::string_view text) {
  static_assert(std::is_same_v<std::variant_alternative_t<0, ProtocolFrame>, RequestFrame> &&
                std::is_same_v<std::variant_alternative_t<1, ProtocolFrame>, ResponseFrame> &&
                std::is_same_v<std::variant_alternative_t<2, ProtocolFrame>, EventFrame>);
  if (opens_with_tag(text, FrameKind::request)) return parse_frame_as<0>(text);
  if (opens_with_tag(text, FrameKind::response)) return parse_frame_as<1>(text);
  if (opens_with_tag(text, FrameKind::event)) return parse_frame_as<2>(text);
  return parse_frame(text);
}

}  // namespace

Result<ProtocolFrame, ProtocolError> decode_protocol_frame(std::string_view text) {
  if (text.empty()) return unexpected(std::string(kFrameEmpty));
  if (text.size() > MAX_PROTOCOL_FRAME_BYTES) return unexpected(std::string(kFrameTooLarge));
  WEXO_TRY(ProtocolFrame frame, read_frame(text));
  WEXO_CHECK(validate_protocol_frame(frame));
  return frame;
}

Result<std::string, ProtocolError> encode_protocol_frame(const ProtocolFrame& frame) {
  WEXO_CHECK(validate_protocol_frame(frame));
  return bounded_protocol_frame_text(std::visit([](const auto& record) { return json::encode_record(record); }, frame));
}

Result<std::string, ProtocolError> bounded_protocol_frame_text(std::string text) {
  if (text.size() > MAX_PROTOCOL_FRAME_BYTES) return unexpected(std::string(kFrameTooLarge));
  return text;
}

std::string gateway_frame_error_text(std::string_view text) {
  static constexpr std::string_view kFrom = "protocol frame";
  static constexpr std::string_view kTo = "gateway frame";
  std::string out;
  out.reserve(text.size());
  for (std::size_t at; (at = text.find(kFrom)) != std::string_view::npos;) {
    out.append(text.substr(0, at)).append(kTo);
    text.remove_prefix(at + kFrom.size());
  }
  out.append(text);
  return out;
}

Result<ProtocolFrame, ProtocolError> decode_gateway_frame(std::string_view text) {
  return decode_protocol_frame(text).transform_error(
      [](ProtocolError error) { return gateway_frame_error_text(error); });
}

Result<std::string, ProtocolError> encode_gateway_frame(const ProtocolFrame& frame) {
  return encode_protocol_frame(frame).transform_error(
      [](ProtocolError error) { return gateway_frame_error_text(error); });
}

Result<std::string, ProtocolError> bounded_gateway_frame_text(std::string text) {
  return bounded_protocol_frame_text(std::move(text)).transform_error([](ProtocolError error) {
    return gateway_frame_error_text(error);
  });
}

}  // namespace wexo::protocol
