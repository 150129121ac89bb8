// What a chat trace keeps of inline images: the placeholder and the identifying record, never the
// payload; and the span's input summary.

#include "server/api/invocation/trace_summaries.hpp"

#include <gtest/gtest.h>

#include "common/crypto/sha.hpp"
#include "common/encoding/base64.hpp"
#include "common/json/writer.hpp"
#include "server/api/models/invocation_models.hpp"
#include "tests/support/json_text.hpp"

namespace wexo::server::api {
namespace trace_summaries_test {

using wexo::testing::json_text;

// SHA-256 gives 32 bytes, which standard base64 without padding writes as 43 characters. The same
// encoding is needed here as in the trace record, since the tests compare the two strings
// directly.
std::string digest_of(std::string_view text) {
  return base64_encode(crypto::sha256(as_bytes(text)), Base64::standard_no_pad);
}

// Puts the image part second, after a text part, because trace_of reads index 1. The argument can
// be any JSON value, so a test can pass an object, an empty object or a bare string as image_url.
Json body_with_url(const Json& image_url) {
  Json part = json_text(R"({"type":"image_url"})");
  part["image_url"] = image_url;
  Json body = json_text(R"({"model":"helper","messages":[{"role":"user","content":[{"type":"text","text":"look"}]}]})");
  body["messages"][0]["content"].push_back(part);
  return body;
}

// Works only on bodies built by body_with_url: the indexes are fixed, with no check that the
// message or the part exists.
Json trace_of(const Json& summarized) { return summarized["messages"][0]["content"][1]["image_url"]; }

TEST(SummarizeChatInput, ADataUrlBecomesThePlaceholderAndItsRecord) {
  // These are the 8 bytes that the base64 text below decodes to, so they serve as the expected
  // input of the digest.
  const std::string png_signature("\x89PNG\r\n\x1a\n", 8);
  const Json padded =
      trace_of(summarize_chat_input(body_with_url(json_text(R"({"url":"data:image/png;base64,iVBORw0KGgo="})"))));
  EXPECT_EQ(padded["url"], "[image content omitted]");
  EXPECT_EQ(padded["trace"]["source"], "data");
  EXPECT_EQ(padded["trace"]["mediaType"], "image/png");
  // The encoded count is in characters and includes the padding: "iVBORw0KGgo=" has 12. Decoded,
  // that is 12 / 4 * 3 = 9, less 1 for the single "=", which gives 8.
  EXPECT_EQ(json::write_json(padded["trace"]["encodedBytes"]), "12");
  EXPECT_EQ(json::write_json(padded["trace"]["decodedBytes"]), "8");
  EXPECT_EQ(padded["trace"]["sha256"].get<std::string>().size(), 43u);
  // For a payload that decodes, the digest covers the decoded bytes and not the base64 text.
  EXPECT_EQ(padded["trace"]["sha256"], digest_of(png_signature));

  const Json unpadded =
      trace_of(summarize_chat_input(body_with_url(json_text(R"({"url":"data:image/png;base64,iVBORw0KGgo"})"))));
  // Without its "=" the payload has 11 characters, not a multiple of four, and has no decoded
  // size. The digest then falls back to the payload text as written, so the image can still be
  // told apart from others.
  EXPECT_TRUE(unpadded["trace"]["decodedBytes"].is_null());
  EXPECT_EQ(unpadded["trace"]["sha256"], digest_of("iVBORw0KGgo"));
}

TEST(SummarizeChatInput, OtherUrlsAreReferencesAndOddPartsAreLeftAlone) {
  // A reference record has only these two keys, and its digest covers the whole URL, including the
  // "data:" prefix.
  const std::string plain = R"({"sha256":")" + digest_of("data:image/png,abc") + R"(","source":"reference"})";
  // The caller's own "trace":1 is overwritten by the record, while "detail" is carried over
  // untouched.
  const Json reference = trace_of(summarize_chat_input(
      body_with_url(json_text(R"({"url":"https://example.com/a.png","detail":"low","trace":1})"))));
  EXPECT_EQ(json::write_json(reference), R"({"detail":"low","trace":{"sha256":")" +
                                             digest_of("https://example.com/a.png") +
                                             R"(","source":"reference"},"url":"[image content omitted]"})");
  // A data URL without the base64 marker counts as a reference, not as data.
  const Json no_parameter = trace_of(summarize_chat_input(body_with_url(json_text(R"({"url":"data:image/png,abc"})"))));
  EXPECT_EQ(json::write_json(no_parameter["trace"]), plain);
  // The scheme is matched with case, so "DATA:" is a reference even though its payload is valid
  // base64.
  const Json upper =
      trace_of(summarize_chat_input(body_with_url(json_text(R"({"url":"DATA:image/png;base64,AAAA"})"))));
  EXPECT_EQ(upper["trace"]["source"], "reference");
  // With one segment before the comma, "base64" is read twice: as the marker that makes this a
  // data URL and as the media type.
  const Json only_base64 = trace_of(summarize_chat_input(body_with_url(json_text(R"({"url":"data:base64,AAAA"})"))));
  EXPECT_EQ(only_base64["trace"]["mediaType"], "base64");
  // An image_url object without a url still gets both the placeholder and a reference record.
  const Json no_url = trace_of(summarize_chat_input(body_with_url(json_text("{}"))));
  EXPECT_EQ(json::write_json(no_url),
            R"({"trace":{"sha256":")" + digest_of("") + R"(","source":"reference"},"url":"[image content omitted]"})");
  // A bare string in place of the object is not rewritten, so this URL stays in the summarized
  // body. The part still counts as one image in the input summary, with no media bytes.
  const Json as_string = body_with_url(json_text(R"("https://example.com/a.png")"));
  EXPECT_EQ(json::write_json(summarize_chat_input(as_string)), json::write_json(as_string));
  EXPECT_EQ(json::write_json(chat_trace_input_summary(as_string, collect_image_url_parts(as_string))),
            R"({"imageCount":1,"mediaBytes":0,"messageCount":1,"model":"helper"})");

  // The part type is compared with case: "Image_url" is not an image part.
  const Json other_type =
      json_text(R"({"messages":[{"role":"user","content":[{"type":"Image_url","image_url":{"url":"x"}}]}]})");
  EXPECT_EQ(json::write_json(summarize_chat_input(other_type)), json::write_json(other_type));
  // Bodies that are not objects, or whose messages are missing or not an array, come back
  // unchanged and raise no error.
  for (std::string_view text : {"{}", "[1]", R"({"messages":"x"})"}) {
    EXPECT_EQ(json::write_json(summarize_chat_input(json_text(text))), json::write_json(json_text(text)));
  }
}

// The chat route lets the body stand for its trace's request exactly when summarizing would leave
// it as it is.
TEST(SummarizeChatInput, ChangesTellWhetherTheSummaryIsTheBody) {
  struct Case {
    std::string_view body;
    bool changes;
  };
  // A body changes when some part has the exact string type "image_url" and an object under
  // image_url. An empty object is enough; a string, a missing image_url or a type given as an
  // array is not. The last case shows that one such part, in the second message and after a
  // string-valued one, decides for the whole body.
  const Case cases[] = {
      {R"({"model":"helper","messages":[{"role":"user","content":"Hello"}]})", false},
      {"{}", false},
      {"[1]", false},
      {"null", false},
      {R"({"messages":"x"})", false},
      {R"({"messages":[1,"x",{"content":"y"},{"content":[1,{"type":"text","text":"t"}]}]})", false},
      {R"({"messages":[{"content":[{"type":"image_url","image_url":"https://example.com/a.png"}]}]})", false},
      {R"({"messages":[{"content":[{"type":"Image_url","image_url":{"url":"x"}}]}]})", false},
      {R"({"messages":[{"content":[{"type":["image_url"],"image_url":{"url":"x"}}]}]})", false},
      {R"({"messages":[{"content":[{"type":"image_url"}]}]})", false},
      {R"({"image_url":{"url":"x"},"messages":[]})", false},
      {R"({"messages":[{"content":[{"type":"image_url","image_url":{}}]}]})", true},
      {R"({"messages":[{"content":[{"type":"image_url","image_url":{"url":"data:image/png;base64,AAAA"}}]}]})", true},
      {R"({"messages":[{"content":"a"},{"content":[{"type":"text","text":"t"},)"
       R"({"type":"image_url","image_url":"s"},{"type":"image_url","image_url":{"url":"x"}}]}]})",
       true},
  };
  for (const Case& c : cases) {
    const Json body = json_text(c.body);
    EXPECT_EQ(summarizing_changes_chat_input(body), c.changes) << c.body;
    // The real summary is compared with the body as well, so the predicate and the rewriting
    // cannot drift apart unnoticed.
    EXPECT_EQ(json::write_json(summarize_chat_input(body)) != json::write_json(body), c.changes) << c.body;
  }
}

TEST(ParseBase64DataUrl, SplitsMediaTypeAndPayload) {
  // The media type ends at the first semicolon, which drops the charset parameter. The payload
  // starts after the first comma, so a later comma stays in it: "ab,cd".
  auto parts = parse_base64_data_url("data:image/png;charset=x;base64,ab,cd");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->media_type, "image/png");
  EXPECT_EQ(parts->payload, "ab,cd");
  // An empty media type is accepted, and so is a URL that ends at the comma.
  auto empty_type = parse_base64_data_url("data:;base64,");
  ASSERT_TRUE(empty_type);
  EXPECT_EQ(empty_type->media_type, "");
  // Refused in turn: no comma to end the header, a marker in the wrong case, and no "data:"
  // prefix.
  EXPECT_FALSE(parse_base64_data_url("data:image/png;base64"));
  EXPECT_FALSE(parse_base64_data_url("data:image/png;BASE64,AA"));
  EXPECT_FALSE(parse_base64_data_url("data"));
}

}  // namespace trace_summaries_test
}  // namespace wexo::server::api
