// The chat completion body checks, in their order, and the members the route reads for itself.

#include "server/api/invocation/chat_request.hpp"

#include <gtest/gtest.h>

#include "common/json/writer.hpp"
#include "tests/support/json_text.hpp"

namespace wexo::server::api {
namespace chat_request_test {

using wexo::testing::json_text;

// The tests follow a body through two steps. validate_chat_request checks its shape and size and
// reports the first fault without changing it; prepare_chat_body then refuses stream true, writes
// stream as false into the body and returns the trimmed model, if there is one. The helpers build
// bodies that sit exactly on the image and size limits, so that one more image or byte tips them
// over.
Json image_part() { return json_text(R"({"type":"image_url","image_url":{"url":"https://example.com/a.png"}})"); }

// A body whose messages hold `images` image parts, spread over two messages.
Json body_with_images(std::size_t images) {
  Json body = json_text(R"({"model":"helper","messages":[{"role":"user","content":[]},{"role":"user","content":[]}]})");
  // Alternating between the messages splits 17 images into 9 and 8, so neither message alone is
  // over 16 and the refusal must come from a count over the whole body.
  for (std::size_t i = 0; i < images; ++i) body["messages"][i % 2]["content"].push_back(image_part());
  body["messages"][0]["content"].push_back(json_text(R"({"type":"text","text":"x"})"));
  // The type is matched by exact case: this part does not count as an image, or the body with 16
  // images would be refused as having 17.
  body["messages"][1]["content"].push_back(json_text(R"({"type":"IMAGE_URL","image_url":{}})"));
  return body;
}

// A valid body whose compact JSON is exactly `size` bytes.
Json body_of_size(std::size_t size) {
  Json body = json_text(R"({"messages":[{"content":"","role":"user"}]})");
  const std::size_t base = json::write_json(body).size();
  // The letter a needs no escape in JSON, so each one adds exactly one byte to the base. size must
  // be at least base, since the unsigned subtraction would otherwise wrap round to a huge length.
  body["messages"][0]["content"] = std::string(size - base, 'a');
  EXPECT_EQ(json::write_json(body).size(), size);
  return body;
}

// Messages are checked one after another, role before content, so a first message without content
// decides even though the second has no role. Null counts as content, and any role that is not
// blank will do. A missing model passes, and so would stream true: without messages, that body is
// refused for its messages.
TEST(ChatRequestValidation, RefusesInOrderWithTheFirstFault) {
  struct Case {
    std::string name;
    Json body;
    std::optional<std::string> refusal;
  };
  const std::vector<Case> cases = {
      {"array body", json_text("[]"), "request body must be an object"},
      {"string body", json_text(R"("hi")"), "request body must be an object"},
      {"no messages", json_text("{}"), "messages must be an array"},
      {"messages object", json_text(R"({"messages":{"role":"user","content":"x"}})"), "messages must be an array"},
      {"messages string", json_text(R"({"messages":"x"})"), "messages must be an array"},
      {"messages null", json_text(R"({"messages":null})"), "messages must be an array"},
      {"stream true without messages", json_text(R"({"stream":true})"), "messages must be an array"},
      {"empty messages", json_text(R"({"messages":[]})"), "messages must not be empty"},
      {"message is a string", json_text(R"({"messages":["hi"]})"), "each message must include a role"},
      {"blank role", json_text(R"({"messages":[{"role":"  ","content":"x"}]})"), "each message must include a role"},
      {"numeric role", json_text(R"({"messages":[{"role":1,"content":"x"}]})"), "each message must include a role"},
      {"no content", json_text(R"({"messages":[{"role":"user"}]})"), "each message must include content"},
      {"first without content decides", json_text(R"({"messages":[{"role":"user"},{"content":"x"}]})"),
       "each message must include content"},
      {"null content and any role word", json_text(R"({"messages":[{"role":"narrator","content":null}]})"),
       std::nullopt},
      {"16 images", body_with_images(16), std::nullopt},
      {"17 images", body_with_images(17), "chat requests support at most 16 images"},
      {"16 MiB compact", body_of_size(kMaxChatBodyBytes), std::nullopt},
      {"one byte more", body_of_size(kMaxChatBodyBytes + 1), "request body is too large"},
      {"no model passes", json_text(R"({"messages":[{"role":"user","content":"x"}]})"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = validate_chat_request(c.body);
    if (!c.refusal) {
      EXPECT_TRUE(checked) << checked.error().debug();
      // A passing body has no error to read, so the refusal checks below must be skipped.
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind(), ApiError::Kind::Invalid);
    EXPECT_EQ(checked.error().display(), *c.refusal);
  }
}

TEST(ChatRequestValidation, StreamTrueIsRefusedAndEveryOtherStreamIsForwardedAsFalse) {
  Json streaming = json_text(R"({"model":" helper ","stream":true,"messages":[{"role":"user","content":"x"}]})");
  // The shape check lets stream true through; the refusal comes from prepare_chat_body.
  ASSERT_TRUE(validate_chat_request(streaming));
  auto refused = prepare_chat_body(streaming);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "streaming chat completions are not supported yet");

  // Only the JSON value true asks for streaming. The string "true", 1 and null are accepted and
  // overwritten with false.
  for (const std::string_view stream : {R"("true")", "1", "false", "null"}) {
    SCOPED_TRACE(stream);
    Json body = json_text(R"({"model":" helper ","messages":[{"role":"user","content":"x"}]})");
    body["stream"] = json_text(stream);
    auto model = prepare_chat_body(body);
    ASSERT_TRUE(model) << model.error().debug();
    EXPECT_EQ(*model, "helper");
    EXPECT_EQ(json::write_json(body["stream"]), "false");
  }
  // A body without stream gets the member added as false. Its empty messages pass as well, because
  // prepare_chat_body leaves that check to validate_chat_request.
  Json without = json_text(R"({"messages":[]})");
  ASSERT_TRUE(prepare_chat_body(without));
  EXPECT_EQ(json::write_json(without["stream"]), "false");
}

TEST(ChatRequestValidation, ModelAndUserAreTrimmedAndOnlyNonBlankStringsCount) {
  struct Case {
    std::string_view value;
    std::optional<std::string> read;
  };
  // Trimming covers Unicode blanks too: the last value has a no-break space before the a and an
  // ideographic space after it, which the JSON parser decodes from the escapes.
  const Case cases[] = {{R"("  helper ")", "helper"},
                        {R"("   ")", std::nullopt},
                        {"42", std::nullopt},
                        {"null", std::nullopt},
                        {R"("\u00a0a\u3000")", "a"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Json body = json_text(R"({"messages":[]})");
    body["model"] = json_text(c.value);
    body["user"] = json_text(c.value);
    EXPECT_EQ(chat_selection_key(body), c.read);
    auto model = prepare_chat_body(body);
    // A missing or unusable model is not an error here: the call succeeds and holds an empty
    // optional, which the next line compares.
    ASSERT_TRUE(model);
    EXPECT_EQ(*model, c.read);
  }
}

}  // namespace chat_request_test
}  // namespace wexo::server::api
