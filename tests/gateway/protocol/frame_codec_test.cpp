/*
 * Checks how protocol frames are turned into JSON text and back, and which error text each refusal
 * gives. Decoding is tested as a sequence: an empty text and the size cap come first, then parsing
 * into a request, response or event record, then the check for empty members. Encoding applies the
 * same member check and the same size cap. The gateway functions are held to the same rules, with
 * "gateway frame" in place of "protocol frame" in their errors. Many tests decode a text and
 * encode it again, so they depend on the encoder's fixed member order and compact form.
 */
#include "gateway/protocol/frame_codec.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/json/writer.hpp"

namespace wexo::protocol {
namespace frame_codec_test {

// A refusal is recorded as a test failure but does not stop the test. The caller then goes on with
// a default frame, so later expectations may fail as a consequence; the first message holds the
// cause.
ProtocolFrame decoded(std::string_view text) {
  auto frame = decode_protocol_frame(text);
  EXPECT_TRUE(frame.has_value()) << text << ": " << (frame ? "" : frame.error());
  return frame ? *frame : ProtocolFrame{};
}

// As in decoded, a failure is recorded and the test continues, here with an empty string.
std::string encoded(const ProtocolFrame& frame) {
  auto text = encode_protocol_frame(frame);
  EXPECT_TRUE(text.has_value()) << (text ? "" : text.error());
  return text ? *text : std::string();
}

// The "(decoded)" result matches no expected error text, so a frame that is accepted by mistake
// fails the comparison.
std::string decode_error(std::string_view text) {
  auto frame = decode_protocol_frame(text);
  return frame ? std::string("(decoded)") : frame.error();
}

// The bytes of request_of_size's text around its params string.
constexpr std::size_t kRequestOverhead = 48;

// A request frame of exactly `size` bytes: {"type":"req","id":"1","method":"m","params":"xx..."}.
std::string request_of_size(std::size_t size) {
  // The head is 46 bytes and the tail 2, which together make the 48 bytes of overhead. A size
  // below 48 would make the unsigned subtraction wrap around to a huge length.
  const std::string head = R"({"type":"req","id":"1","method":"m","params":")";
  const std::string tail = R"("})";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST(ProtocolFrame, EmptyAndBlankTexts) {
  // Only a text of zero length counts as empty. White space alone reaches the parser and fails
  // there with the general error.
  EXPECT_EQ(decode_error(""), "protocol frame is empty");
  EXPECT_EQ(decode_error(" "), "invalid protocol frame");
  EXPECT_EQ(decode_error("\n\t"), "invalid protocol frame");
}

TEST(ProtocolFrame, SizeCapIsCheckedBeforeParsing) {
  // The number is written out, 17 * 1024 * 1024, so that a change of the constant fails here; the
  // other size checks follow the constant and would move with it.
  ASSERT_EQ(MAX_PROTOCOL_FRAME_BYTES, 17'825'792u);
  const std::string largest = request_of_size(MAX_PROTOCOL_FRAME_BYTES);
  ASSERT_EQ(largest.size(), 17'825'792u);
  const ProtocolFrame frame = decoded(largest);
  ASSERT_TRUE(std::holds_alternative<RequestFrame>(frame));
  // get_ref reads the length in place, without copying a string of about 17 MiB.
  EXPECT_EQ(std::get<RequestFrame>(frame).params->get_ref<const std::string&>().size(), 17'825'792u - kRequestOverhead);
  EXPECT_EQ(encoded(frame), largest);

  // This text is valid JSON and just one byte over the cap, so size alone is the cause.
  EXPECT_EQ(decode_error(request_of_size(MAX_PROTOCOL_FRAME_BYTES + 1)), "protocol frame is too large");
  // Not parsed: a text over the cap that is no JSON at all gives the size text too.
  EXPECT_EQ(decode_error(std::string(MAX_PROTOCOL_FRAME_BYTES + 1, '{')), "protocol frame is too large");
}

TEST(ProtocolFrame, EncodedTextIsBoundedToo) {
  // The params string fills what the 48 bytes of overhead leave, so the encoded text lands exactly
  // on the cap. One more letter tips it over.
  RequestFrame request{
      .id = "1", .method = "m", .params = Json(std::string(MAX_PROTOCOL_FRAME_BYTES - kRequestOverhead, 'x'))};
  EXPECT_EQ(encode_protocol_frame(request).value().size(), MAX_PROTOCOL_FRAME_BYTES);
  request.params = Json(std::string(MAX_PROTOCOL_FRAME_BYTES - kRequestOverhead + 1, 'x'));
  auto text = encode_protocol_frame(request);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), "protocol frame is too large");
  // The gateway encoder shares the limit and differs only in the name used in the error.
  auto gateway_text = encode_gateway_frame(request);
  ASSERT_FALSE(gateway_text.has_value());
  EXPECT_EQ(gateway_text.error(), "gateway frame is too large");
}

TEST(ProtocolFrame, CompactTextsRoundTripByteForByte) {
  // A member given as null and a member left out must stay distinct through both directions, so
  // the pairs with and without params or payload are here on purpose. The seq value is the largest
  // unsigned 64-bit number and would lose digits if it passed through a double. The texts already
  // use the encoder's member order, as the comparison is byte for byte.
  const char* texts[] = {
      R"({"type":"req","id":"1","method":"m"})",
      R"({"type":"req","id":"1","method":"m","params":null})",
      R"({"type":"req","id":" ","method":"m","params":{"a":[1,-2,1.5,"x",true,null]}})",
      R"({"type":"res","id":"1","ok":true})",
      R"({"type":"res","id":"1","ok":true,"payload":null})",
      R"({"type":"res","id":"1","ok":false,"payload":{},"error":{"code":"c","message":"m","details":null,"retryable":false,"retryAfterMs":0}})",
      R"({"type":"res","id":"1","ok":false})",
      R"({"type":"res","id":"1","ok":true,"error":{"code":"c","message":"m"}})",
      R"({"type":"event","event":"e"})",
      R"({"type":"event","event":"e","payload":null,"seq":18446744073709551615,"stateVersion":{"presence":0,"health":7}})",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(encoded(decoded(text)), text);
  }
}

TEST(ProtocolFrame, DecodedMembers) {
  // The tag may stand anywhere in the object, here last, and the other members may come in any
  // order.
  const ProtocolFrame request = decoded(R"({"method":"m","params":null,"id":"7","type":"req"})");
  ASSERT_TRUE(std::holds_alternative<RequestFrame>(request));
  EXPECT_EQ(std::get<RequestFrame>(request).id, "7");
  EXPECT_EQ(std::get<RequestFrame>(request).method, "m");
  // An explicit null gives an optional that has a value, and that value is JSON null. The frame
  // without params below gives an empty optional.
  ASSERT_TRUE(std::get<RequestFrame>(request).params.has_value());
  EXPECT_TRUE(std::get<RequestFrame>(request).params->is_null());

  const ProtocolFrame without_params = decoded(R"({"type":"req","id":"7","method":"m"})");
  EXPECT_FALSE(std::get<RequestFrame>(without_params).params.has_value());

  const ProtocolFrame response = decoded(
      R"({"type":"res","id":"9","ok":false,"error":{"code":"c","message":"m","details":null,"retryable":true,"retryAfterMs":250}})");
  ASSERT_TRUE(std::holds_alternative<ResponseFrame>(response));
  const ResponseFrame& res = std::get<ResponseFrame>(response);
  EXPECT_FALSE(res.ok);
  EXPECT_FALSE(res.payload.has_value());
  ASSERT_TRUE(res.error.has_value());
  EXPECT_EQ(res.error->code, "c");
  // The error's details follow the same rule as params: null is kept as a present value.
  ASSERT_TRUE(res.error->details.has_value());
  EXPECT_TRUE(res.error->details->is_null());
  EXPECT_EQ(res.error->retryable, true);
  EXPECT_EQ(res.error->retry_after_ms, 250u);

  const ProtocolFrame event =
      decoded(R"({"type":"event","event":"e","seq":18446744073709551615,"stateVersion":{"health":2,"presence":1}})");
  ASSERT_TRUE(std::holds_alternative<EventFrame>(event));
  const EventFrame& ev = std::get<EventFrame>(event);
  EXPECT_EQ(ev.seq, 18446744073709551615ull);
  ASSERT_TRUE(ev.state_version.has_value());
  // The two versions are matched by name; health stands first in the text, yet presence still gets
  // 1.
  EXPECT_EQ(ev.state_version->presence, 1u);
  EXPECT_EQ(ev.state_version->health, 2u);
  EXPECT_FALSE(ev.payload.has_value());
}

TEST(ProtocolFrame, ArrayFormWithTheTagFirst) {
  struct Case {
    const char* text;
    const char* canonical;
  };
  // In the array form the position replaces the name: the tag comes first, then the members in the
  // order the object form writes them. Optional members can be dropped from the end only, so an
  // event with a seq must also give its payload. The nested error and stateVersion may be arrays
  // as well. The encoder still writes the object form.
  const Case cases[] = {
      {R"(["req","1","m"])", R"({"type":"req","id":"1","method":"m"})"},
      {R"(["req","1","m",null])", R"({"type":"req","id":"1","method":"m","params":null})"},
      {R"(["res","1",true])", R"({"type":"res","id":"1","ok":true})"},
      {R"(["res","1",false,{"x":1},["c","m",null,true,5]])",
       R"({"type":"res","id":"1","ok":false,"payload":{"x":1},"error":{"code":"c","message":"m","details":null,"retryable":true,"retryAfterMs":5}})"},
      {R"(["event","e",1,2,[3,4]])",
       R"({"type":"event","event":"e","payload":1,"seq":2,"stateVersion":{"presence":3,"health":4}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(encoded(decoded(c.text)), c.canonical);
  }
}

TEST(ProtocolFrame, MalformedFramesAreInvalid) {
  // Each text has its own reason to be refused, and all share one error. Unknown and repeated
  // members are refused, in nested records too. Null is accepted for params, payload and details,
  // but not for error, seq, stateVersion, retryable or retryAfterMs. Unsigned members must be
  // written as plain integers: 1.0 and 1e3 are refused although their values are whole, and
  // 18446744073709551616 is one past the 64-bit range. An array must not be too short or too long.
  const char* texts[] = {
      // not one JSON value
      "x",
      "{",
      R"({"type":"req","id":"1","method":"m"} {})",
      R"({"type":"req","id":"1","method":"m"},)",
      // type tag
      R"({"type":"REQ","id":"1","method":"m"})",
      R"({"id":"1","method":"m"})",
      R"({"type":null,"id":"1","method":"m"})",
      R"({"type":"event","id":"1","method":"m"})",
      "[]",
      "null",
      R"("req")",
      // members
      R"({"type":"req","id":"1","method":"m","extra":1})",
      R"({"type":"req","id":"1","id":"2","method":"m"})",
      R"({"type":"req","id":1,"method":"m"})",
      R"({"type":"req","method":"m"})",
      R"({"type":"res","id":"1"})",
      R"({"type":"res","id":"1","ok":"true"})",
      R"({"type":"res","id":"1","ok":1})",
      R"({"type":"res","id":"1","ok":true,"error":null})",
      R"({"type":"res","id":"1","ok":false,"error":{"code":"c"}})",
      R"({"type":"res","id":"1","ok":false,"error":{"code":"c","message":"m","retryable":null}})",
      R"({"type":"res","id":"1","ok":false,"error":{"code":"c","message":"m","retryAfterMs":null}})",
      R"({"type":"res","id":"1","ok":false,"error":{"code":"c","message":"m","extra":1}})",
      R"({"type":"event","event":"e","seq":null})",
      R"({"type":"event","event":"e","stateVersion":null})",
      R"({"type":"event","event":"e","stateVersion":{"presence":1}})",
      R"({"type":"event","event":"e","stateVersion":{"presence":1,"health":2,"x":3}})",
      R"({"type":"event","event":"e","stateVersion":[1]})",
      R"({"type":"event","event":"e","stateVersion":[1,2,3]})",
      // unsigned members
      R"({"type":"event","event":"e","seq":-1})",
      R"({"type":"event","event":"e","seq":1.0})",
      R"({"type":"event","event":"e","seq":1e3})",
      R"({"type":"event","event":"e","seq":18446744073709551616})",
      R"({"type":"event","event":"e","seq":"1"})",
      // array form
      R"(["req","1"])",
      R"(["req","1","m",null,1])",
      R"(["res","1",true,null,null])",
      R"(["REQ","1","m"])",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(decode_error(text), "invalid protocol frame");
  }
}

TEST(ProtocolFrame, SurroundingWhiteSpaceAndEscapedTag) {
  EXPECT_TRUE(
      std::holds_alternative<RequestFrame>(decoded(" \r\n\t{\"type\":\"req\",\"id\":\"1\",\"method\":\"m\"}\n  ")));
  EXPECT_TRUE(std::holds_alternative<RequestFrame>(decoded(R"({"type":"r\u0065q","id":"1","method":"m"})")));
}

// A text that opens with a plain type tag is read as that tag's record alone: the same frame, or the
// same refusal, as when every record is tried (which a leading space makes happen).
TEST(ProtocolFrame, PlainTagReadsAsEveryRecordWouldRead) {
  const char* texts[] = {
      R"({"type":"req","id":"1","method":"m","params":{"a":1}})",
      R"({"type":"req","id":"1","method":"m"})",
      R"({"type":"res","id":"1","ok":true,"payload":{"channelId":7,"output":null}})",
      R"({"type":"res","id":"1","ok":false,"error":{"code":"c","message":"m","details":{"channelId":7}}})",
      R"({"type":"event","event":"agent.invocationActivity","payload":{"channelId":7,"requestId":"x"}})",
      R"({"type":"event","event":"e","seq":3,"stateVersion":{"presence":1,"health":2}})",
      // Another record's members under a tag.
      R"({"type":"req","id":"1","ok":true})",
      R"({"type":"res","id":"1","method":"m"})",
      R"({"type":"event","id":"1","ok":true})",
      R"({"type":"res","event":"e"})",
      // The tag repeated, or followed by a broken text.
      R"({"type":"res","type":"req","id":"1","method":"m"})",
      R"({"type":"event","event":"e","type":"event"})",
      R"({"type":"res")",
      R"({"type":"res",)",
      R"({"type":"res","id":"1","ok":true}x)",
      R"({"type":"req"})",
      // Words that only start like a tag.
      R"({"type":"reqs","id":"1","method":"m"})",
      R"({"type":"events","event":"e"})",
      R"({"type":"re","id":"1","ok":true})",
      R"({"type":"","event":"e"})",
      R"({"type":"Res","id":"1","ok":true})",
  };
  // Counts the texts that decode, for the check after the loop.
  std::size_t read = 0;
  for (const char* text : texts) {
    const auto plain = decode_protocol_frame(text);
    // The added space keeps the text from opening with the plain tag, and white space before a
    // frame does not change its meaning, so both calls must agree.
    const auto tried = decode_protocol_frame(std::string(" ") + text);
    ASSERT_EQ(plain.has_value(), tried.has_value()) << text;
    // Both calls have refused the text at this point, and the refusals must carry the same words.
    // There is no frame left to compare.
    if (!plain) {
      EXPECT_EQ(plain.error(), tried.error()) << text;
      continue;
    }
    ++read;
    // The index tells which record was chosen; the encoded texts then compare the members.
    EXPECT_EQ(plain->index(), tried->index()) << text;
    EXPECT_EQ(encoded(*plain), encoded(*tried)) << text;
    EXPECT_EQ(encoded(*plain), text);
  }
  // Only the first six texts are valid frames. Without this count, a decoder that refused
  // everything would pass the loop, since equal refusals also agree.
  EXPECT_EQ(read, 6u);
}

TEST(ProtocolFrame, NestingLimitCountsTheFrameObject) {
  // Builds a params value of the given number of nested arrays, with the frame object around it as
  // one further level.
  const auto nested = [](int levels) {
    return R"({"type":"req","id":"1","method":"m","params":)" + std::string(levels, '[') + std::string(levels, ']') +
           "}";
  };
  // 126 arrays and the frame object make 127 levels, which is still accepted; 127 arrays make 128
  // and are refused.
  EXPECT_TRUE(decode_protocol_frame(nested(126)).has_value());
  EXPECT_EQ(decode_error(nested(127)), "invalid protocol frame");
}

TEST(ProtocolFrame, PayloadMembersAreWrittenSortedByName) {
  // Sorting applies to free-form values at each depth, so a goes before b and c before d. The
  // frame's own members keep their fixed order, with type ahead of event. A sender's member order
  // inside a payload is therefore not preserved.
  EXPECT_EQ(encoded(decoded(R"({"type":"event","event":"e","payload":{"b":1,"a":{"d":2,"c":3}}})")),
            R"({"type":"event","event":"e","payload":{"a":{"c":3,"d":2},"b":1}})");
}

// Inside params the later "a" replaces the earlier one, giving 2. The frame's own members are
// stricter: a second params is refused, even with an equal value.
TEST(ProtocolFrame, RepeatedKeyInsideAFreeFormValueKeepsTheLast) {
  EXPECT_EQ(encoded(decoded(R"({"type":"req","id":"1","method":"m","params":{"a":1,"b":0,"a":2}})")),
            R"({"type":"req","id":"1","method":"m","params":{"a":2,"b":0}})");
  EXPECT_EQ(decode_error(R"({"type":"req","id":"1","method":"m","params":{},"params":{}})"), "invalid protocol frame");
}

TEST(ProtocolFrame, ValidationFindsTheFirstEmptyText) {
  struct Case {
    const char* name;
    ProtocolFrame frame;
    const char* error;  // nullptr: valid
  };
  // Several cases have more than one empty member, which fixes the order of the checks: id before
  // method, id before the error, and code before message. Only zero length counts, so a single
  // space passes. Whether ok agrees with the presence of an error is not checked in either
  // direction.
  const Case cases[] = {
      {"request id", RequestFrame{.id = "", .method = ""}, "request id must not be empty"},
      {"request method", RequestFrame{.id = "1", .method = ""}, "request method must not be empty"},
      {"blank request texts", RequestFrame{.id = " ", .method = " "}, nullptr},
      {"response id", ResponseFrame{.id = "", .error = ErrorShape{}}, "response id must not be empty"},
      {"error code", ResponseFrame{.id = "1", .error = ErrorShape{.code = "", .message = ""}},
       "error code must not be empty"},
      {"error message", ResponseFrame{.id = "1", .error = ErrorShape{.code = "c", .message = ""}},
       "error message must not be empty"},
      {"ok with an error", ResponseFrame{.id = "1", .ok = true, .error = ErrorShape{.code = "c", .message = "m"}},
       nullptr},
      {"failure without an error", ResponseFrame{.id = "1", .ok = false}, nullptr},
      {"event name", EventFrame{.event = ""}, "event name must not be empty"},
      {"event", EventFrame{.event = "e"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The frame goes through validation alone and through both encoders, because the encoders must
    // refuse an invalid frame with the validator's own words. These texts do not contain "protocol
    // frame", so the gateway encoder gives them unchanged.
    auto validated = validate_protocol_frame(c.frame);
    auto text = encode_protocol_frame(c.frame);
    auto gateway_text = encode_gateway_frame(c.frame);
    if (c.error == nullptr) {
      EXPECT_TRUE(validated.has_value());
      EXPECT_TRUE(text.has_value());
      EXPECT_TRUE(gateway_text.has_value());
      continue;
    }
    ASSERT_FALSE(validated.has_value());
    EXPECT_EQ(validated.error(), c.error);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error(), c.error);
    ASSERT_FALSE(gateway_text.has_value());
    EXPECT_EQ(gateway_text.error(), c.error);
  }
}

TEST(ProtocolFrame, DecodingValidatesAfterParsing) {
  struct Case {
    const char* text;
    const char* error;
  };
  // These texts are well-formed and have every required member, so they get past parsing. The
  // error then names the empty member and is not the general "invalid protocol frame".
  const Case cases[] = {
      {R"({"type":"req","id":"","method":"m"})", "request id must not be empty"},
      {R"({"type":"req","id":"1","method":""})", "request method must not be empty"},
      {R"({"type":"res","id":"","ok":true})", "response id must not be empty"},
      {R"({"type":"res","id":"1","ok":false,"error":{"code":"","message":"m"}})", "error code must not be empty"},
      {R"({"type":"res","id":"1","ok":false,"error":{"code":"c","message":""}})", "error message must not be empty"},
      {R"({"type":"event","event":""})", "event name must not be empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decode_error(c.text), c.error);
    auto gateway = decode_gateway_frame(c.text);
    ASSERT_FALSE(gateway.has_value());
    EXPECT_EQ(gateway.error(), c.error);
  }
}

TEST(GatewayFrame, SaysGatewayFrame) {
  struct Case {
    std::string text;
    const char* error;
  };
  // The same stages as for protocol frames, each with its text renamed: the empty text, the parser
  // for "x" and the blank, and the cap for one byte too many.
  const Case cases[] = {
      {"", "gateway frame is empty"},
      {"x", "invalid gateway frame"},
      {" ", "invalid gateway frame"},
      {request_of_size(MAX_PROTOCOL_FRAME_BYTES + 1), "gateway frame is too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto frame = decode_gateway_frame(c.text);
    ASSERT_FALSE(frame.has_value());
    EXPECT_EQ(frame.error(), c.error);
  }
  const std::string text = R"({"type":"event","event":"gateway.heartbeat","payload":{"sessionId":"x"}})";
  auto frame = decode_gateway_frame(text);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(encode_gateway_frame(*frame).value(), text);
}

TEST(GatewayFrame, ErrorTextReplacesEveryOccurrence) {
  // The replacement works on plain substrings, not whole words, so "protocol framed" changes as
  // well. Texts without the phrase, including the empty one, come back as they are.
  EXPECT_EQ(gateway_frame_error_text("protocol frame is empty"), "gateway frame is empty");
  EXPECT_EQ(gateway_frame_error_text("a protocol frame and a protocol frame"), "a gateway frame and a gateway frame");
  EXPECT_EQ(gateway_frame_error_text("request id must not be empty"), "request id must not be empty");
  EXPECT_EQ(gateway_frame_error_text("protocol framed"), "gateway framed");
  EXPECT_EQ(gateway_frame_error_text(""), "");
}

}  // namespace frame_codec_test
}  // namespace wexo::protocol
