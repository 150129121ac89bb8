// The invocation API's request records, the socket token query and the image parts of a chat body.

#include <gtest/gtest.h>

#include "common/json/query.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "server/api/models/invocation_models.hpp"

namespace wexo::server::api {
namespace invocation_models_test {

// An ASSERT cannot be used in a function that returns a value, so bad text is recorded as a
// failure and the test goes on with a null Json.
Json parse(std::string_view text) {
  auto value = json::read_json(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : Json();
}

TEST(SpeechRequestDecoding, RequiredKeysFirstAndUnknownKeysSkipped) {
  // The unknown key "x" is skipped together with its nested value, and an explicit null for voice
  // reads the same as leaving it out.
  auto speech = json::decode_record<SpeechRequest>(R"({"model":"m","input":"hi","x":[{"y":1}],"voice":null})");
  ASSERT_TRUE(speech) << speech.error().text();
  EXPECT_EQ(speech->model, "m");
  EXPECT_FALSE(speech->voice);
  // A record may also come as an array, read by position; response_format is the fourth element.
  auto array = json::decode_record<SpeechRequest>(R"(["m","hi",null,"wav",null])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->response_format, "wav");
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // With both required fields missing, model is the one reported. A repeated key is an error and
  // does not let the last value win. The array form needs all 5 elements, though the object form
  // may omit the optional ones.
  const Case cases[] = {
      {R"({"input":"hi"})", "missing field `model`"},
      {R"({})", "missing field `model`"},
      {R"({"model":"m","input":["a"]})", "invalid type: sequence, expected a string"},
      {R"({"model":"m","input":"a","model":"n"})", "duplicate field `model`"},
      {R"(["m","hi"])", "invalid length 2, expected struct SpeechRequest with 5 elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto refused = json::decode_record<SpeechRequest>(c.text);
    ASSERT_FALSE(refused);
    // Only a fragment is searched for, so the message may have other text around it.
    EXPECT_NE(refused.error().text().find(c.error), std::string::npos) << refused.error().text();
  }
}

TEST(RealtimeSessionRequestDecoding, LifetimeDefaultsAndClamps) {
  // Decoding accepts a negative lifetime; the range is applied afterwards by
  // realtime_session_lifetime_seconds, which lifts -5 to 60.
  auto negative = json::decode_record<RealtimeSessionRequest>(R"({"model":"m","expires_in_seconds":-5})");
  ASSERT_TRUE(negative);
  EXPECT_EQ(realtime_session_lifetime_seconds(negative->expires_in_seconds), 60);
  // No value gives 300, which differs from the lower limit: leaving the field out is not the same
  // as asking for too little.
  EXPECT_EQ(realtime_session_lifetime_seconds(std::nullopt), 300);
  // 86400 is cut to 3600, while 600 lies inside the range and is kept.
  EXPECT_EQ(realtime_session_lifetime_seconds(86400), 3600);
  EXPECT_EQ(realtime_session_lifetime_seconds(600), 600);
  // A number written with a fraction is refused even when it is whole.
  EXPECT_FALSE(json::decode_record<RealtimeSessionRequest>(R"({"model":"m","expires_in_seconds":5.0})"));
  // This is 2^63, one more than a signed 64-bit integer can hold. It must be refused and not wrap
  // to a negative number, which would then be clamped to 60.
  auto too_big =
      json::decode_record<RealtimeSessionRequest>(R"({"model":"m","expires_in_seconds":9223372036854775808})");
  ASSERT_FALSE(too_big);
  EXPECT_NE(too_big.error().text().find("invalid value"), std::string::npos) << too_big.error().text();
}

TEST(SocketTokenQueryDecoding, TokenFromTheQuery) {
  // A plus sign becomes a space before percent escapes are decoded. The other way round, "%2B"
  // would first turn into "+" and then into a space, changing the token.
  auto plain = json::decode_query<SocketTokenQuery>("token=a%2Bb+c&other=1");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->token, "a+b c");
  // Keys are decoded before they are compared: "%74" is "t". Case still counts, so "TOKEN" is just
  // another unknown key and not a duplicate.
  auto escaped_key = json::decode_query<SocketTokenQuery>("%74oken=t&TOKEN=x");
  ASSERT_TRUE(escaped_key);
  EXPECT_EQ(escaped_key->token, "t");
  EXPECT_FALSE(json::decode_query<SocketTokenQuery>(""));
  EXPECT_FALSE(json::decode_query<SocketTokenQuery>("TOKEN=x"));
  // Two tokens are refused, so there is no question of which one applies.
  auto twice = json::decode_query<SocketTokenQuery>("token=a&token=b");
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().text().find("duplicate field `token`"), std::string::npos);
}

TEST(ImageUrlParts, WalkFindsOnlyImageUrlParts) {
  // The second message holds one match among four parts: "IMAGE_URL" differs in case and 7 is not
  // a string. The last message has no role and is walked all the same, and the string between them
  // is passed over.
  const Json body = parse(R"({"model":"m","messages":[
      {"role":"user","content":"plain"},
      {"role":"user","content":[{"type":"text","text":"x"},{"type":"image_url"},{"type":"IMAGE_URL"},{"type":7}]},
      "not a message",
      {"content":[{"type":"image_url","image_url":{"url":"https://a.example/x.png"}}]}]})");
  const auto parts = collect_image_url_parts(body);
  ASSERT_EQ(parts.size(), 2u);
  // A part counts by its type alone, so callers must be ready for one without an image_url.
  EXPECT_FALSE(parts[0]->contains("image_url"));
  EXPECT_TRUE(parts[1]->contains("image_url"));
  EXPECT_TRUE(collect_image_url_parts(parse(R"({"messages":"x"})")).empty());
  EXPECT_TRUE(collect_image_url_parts(parse(R"([1])")).empty());
}

TEST(ImageUrlParts, MediaBytesOfBase64DataUrls) {
  struct Case {
    std::string_view part;
    std::uint64_t bytes;
  };
  // Sizes are worked out from the payload length: 8 characters make 8 / 4 * 3 = 6 bytes, less one
  // for each "=", giving 5, 4 and 6 in the first three cases. A payload of only "==" must give 0,
  // not a count below zero. URLs that are not base64 data URLs, by the same case-sensitive marker,
  // add nothing.
  const Case cases[] = {
      {R"({"type":"image_url","image_url":{"url":"data:image/png;base64,AAAAAAA="}})", 5},
      {R"({"type":"image_url","image_url":{"url":"data:image/png;base64,AAAAAA=="}})", 4},
      {R"({"type":"image_url","image_url":{"url":"data:base64,AAAAAAAA"}})", 6},
      {R"({"type":"image_url","image_url":{"url":"data:image/png,AAAAAAA="}})", 0},
      {R"({"type":"image_url","image_url":{"url":"data:image/png;BASE64,AAAAAAA="}})", 0},
      {R"({"type":"image_url","image_url":{"url":"https://a.example/x.png"}})", 0},
      {R"({"type":"image_url","image_url":{"url":"data:;base64,=="}})", 0},
      {R"({"type":"image_url"})", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part);
    EXPECT_EQ(image_part_media_bytes(parse(c.part)), c.bytes);
  }
  const Json body = parse(R"({"model":"m","messages":[{"content":[
      {"type":"image_url","image_url":{"url":"data:image/png;base64,AAAAAAA="}},
      {"type":"image_url","image_url":{"url":"https://a.example/x.png"}}]}]})");
  // Both images are counted, but only the data URL adds bytes: 5 + 0.
  EXPECT_EQ(json::write_json(chat_trace_input_summary(body, collect_image_url_parts(body))),
            R"({"imageCount":2,"mediaBytes":5,"messageCount":1,"model":"m"})");
  // Values of the wrong type do not fail the summary: a numeric model becomes null, and messages
  // that are not an array count as 0.
  const Json odd = parse(R"({"model":5,"messages":{}})");
  EXPECT_EQ(json::write_json(chat_trace_input_summary(odd, collect_image_url_parts(odd))),
            R"({"imageCount":0,"mediaBytes":0,"messageCount":0,"model":null})");
}

}  // namespace invocation_models_test
}  // namespace wexo::server::api
