// The Agent Gateway socket's texts: the frame decoder, the message conversions and the relayed
// request path check. Whatever decodes encodes, and the encoded text decodes to a message that
// encodes to the same bytes.

#include "fuzz/fuzz_target.hpp"
#include "gateway/protocol/frame_codec.hpp"
#include "gateway/protocol/gateway_message.hpp"
#include "gateway/protocol/relay_request_checks.hpp"

#include <string>
#include <string_view>

namespace {

using namespace wexo::protocol;

// Encoding, decoding the text and encoding again gives the same text.
template <class T, class Encode, class Decode>
void require_stable(const T& value, Encode encode, Decode decode) {
  auto written = encode(value);
  WEXO_FUZZ_REQUIRE(written.has_value(), "a decoded frame or message does not encode");
  auto again = decode(*written);
  WEXO_FUZZ_REQUIRE(again.has_value(), "an encoded frame or message does not decode");
  auto rewritten = encode(*again);
  WEXO_FUZZ_REQUIRE(rewritten && *rewritten == *written, "a frame's or message's text is not stable");
}

}  // namespace

WEXO_FUZZ_TARGET(gateway_message) {
  const std::string_view text = wexo::fuzz::as_text(data, size);
  (void)validate_request_path(text);
  (void)ensure_get_or_post(text);
  (void)decode_protocol_frame(text);

  auto frame = decode_gateway_frame(text);
  auto direct = decode_gateway_message(text);
  if (!frame) {
    WEXO_FUZZ_REQUIRE(!direct, "a message decoded from a text that is no frame");
    return 0;
  }
  require_stable(*frame, encode_gateway_frame, decode_gateway_frame);
  auto message = AgentGatewayMessage::from_frame(*frame);
  WEXO_FUZZ_REQUIRE(message.has_value() == direct.has_value(), "the two ways of decoding a message disagree");
  if (message) {
    (void)message->sender();
    require_stable(*message, encode_gateway_message, decode_gateway_message);
  }
  return 0;
}
