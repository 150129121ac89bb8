/*
 * Checks how a JSON request body that cannot be used becomes an HTTP status and a text for the
 * client. The stages run in order and the first failure decides: a wrong content type gives 415
 * before the body is looked at, text that does not parse gives 400, and well-formed JSON of the
 * wrong shape gives 422. Bodies that are too large or cannot be read have rejections of their own.
 */
#include "common/json/rejection.hpp"
#include "tests/common/json/json_test_records.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wexo::json {
namespace rejection_test {

using namespace testing;

TEST(JsonRejection, ContentTypes) {
  // Case is ignored, parameters may follow, and a subtype ending in +json counts as JSON.
  const char* accepted[] = {"application/json", "application/json; charset=utf-8", "Application/JSON",
                            "application/vnd.api+json", "application/problem+json;charset=\"utf-8\""};
  for (const char* value : accepted) EXPECT_TRUE(is_json_content_type(value)) << value;
  // The suffix has to end the subtype, so json+x is refused, and a parameter without a value
  // spoils an otherwise good type.
  const char* refused[] = {"text/plain",
                           "application/xml",
                           "application/json+x",
                           "json",
                           "application/",
                           "application/json; charset",
                           "",
                           "application/j\xc3\xa9son"};
  for (const char* value : refused) EXPECT_FALSE(is_json_content_type(value)) << value;
}

TEST(JsonRejection, BodyRejections) {
  struct Case {
    // nullopt stands for a request without the header.
    std::optional<std::string_view> content_type;
    std::string body;
    // 0 marks a body that must decode; no rejection is expected then.
    int status;
    std::string text;
  };
  const std::string uuid = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  // A record may also come as an array of its fields in order. That is why "[]" is a length error,
  // while in "[[],1]" the one field is filled by [] and the extra element is reported as trailing
  // characters with 400, not 422. Columns point at the last byte taken: 82 is the end of -1, and
  // 21 the closing quote of the unknown key "x".
  const Case cases[] = {
      {std::nullopt, "{}", 415, "Expected request with `Content-Type: application/json`"},
      {"text/plain", "", 415, "Expected request with `Content-Type: application/json`"},
      {"application/json", "", 400,
       "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 0"},
      {"application/json", "[[],1]", 400,
       "Failed to parse the request body as JSON: trailing characters at line 1 column 5"},
      {"application/json", "[]", 422,
       "Failed to deserialize the JSON body into the target type: invalid length 0, expected struct "
       "SetProfileRollout with 1 element at line 1 column 2"},
      {"application/json; charset=utf-8", R"({"allocations":[{"versionId":")" + uuid + R"(","weightBps":-1}]})", 422,
       "Failed to deserialize the JSON body into the target type: allocations[0].weightBps: invalid value: "
       "integer `-1`, expected u32 at line 1 column 82"},
      {"application/json", R"({"allocations":[],"x":1})", 422,
       "Failed to deserialize the JSON body into the target type: x: unknown field `x`, expected `allocations` at "
       "line 1 column 21"},
      {"application/json", R"({"allocations":[]})", 0, ""},
  };
  for (const auto& c : cases) {
    auto r = decode_json_body<SetProfileRollout>(c.content_type, c.body);
    if (c.status == 0) {
      EXPECT_TRUE(r.has_value()) << c.body;
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.body;
    EXPECT_EQ(r.error().status, c.status) << c.body;
    EXPECT_EQ(r.error().text, c.text) << c.body;
  }

  // Without a target type a repeated key is no error, and the last value stands.
  auto any = read_json_body("application/json", R"({"a":1,"a":2})");
  ASSERT_TRUE(any.has_value());
  EXPECT_EQ((*any)["a"], 2);
  EXPECT_EQ(read_json_body("application/json", "{").error().text,
            "Failed to parse the request body as JSON: EOF while parsing an object at line 1 column 1");
  EXPECT_EQ(body_too_large_rejection().status, 413);
  EXPECT_EQ(body_too_large_rejection().text, "Failed to buffer the request body: length limit exceeded");
  EXPECT_EQ(body_unreadable_rejection("connection reset").text, "Failed to buffer the request body: connection reset");
}

}  // namespace rejection_test
}  // namespace wexo::json
