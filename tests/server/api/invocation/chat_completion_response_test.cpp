// The completion built from a provider's output, and the answer with the invocation id header.

#include "server/api/invocation/chat_completion_response.hpp"

#include <gtest/gtest.h>

#include "common/json/writer.hpp"
#include "tests/support/json_text.hpp"

namespace wexo::server::api {
namespace chat_completion_response_test {

using wexo::testing::json_text;

// A fixed invocation id lets the expected completion id be written out as "chatcmpl-" plus that
// id. Output that is not a provider completion is turned into a new completion around a reply
// text, which reply_of checks and returns. A provider's own completion keeps its choices, usage
// and other members, but its id, object, created and model are replaced. The last test puts a
// completion into an HTTP answer with the bare id in a header.
const Uuid kId = Uuid::parse("0b1c2d3e-4f50-4617-8899-aabbccddeeff").value();

// The reply text of a synthesized completion, after checking its fixed shape.
std::string reply_of(const Json& completion) {
  EXPECT_EQ(completion["id"], "chatcmpl-0b1c2d3e-4f50-4617-8899-aabbccddeeff");
  EXPECT_EQ(completion["object"], "chat.completion");
  EXPECT_EQ(completion["model"], "helper");
  EXPECT_TRUE(completion["created"].is_number_unsigned());
  EXPECT_FALSE(completion.contains("usage"));
  // The five are id, object, model, created and choices, so an added member fails here even if no
  // line above names it.
  EXPECT_EQ(completion.size(), 5u);
  EXPECT_EQ(json::write_json(completion["choices"][0]["message"]["role"]), R"("assistant")");
  EXPECT_EQ(completion["choices"][0]["finish_reason"], "stop");
  EXPECT_EQ(json::write_json(completion["choices"][0]["index"]), "0");
  EXPECT_EQ(completion["choices"].size(), 1u);
  return completion["choices"][0]["message"]["content"].get<std::string>();
}

// A string is the reply itself; an object gives its reply, or else its text; anything else is
// written out as JSON. A reply that is not a string does not fall back to text:
// {"reply":5,"text":"t"} comes out whole. An empty choices array, or a choices object, does not
// count as a provider completion.
TEST(ChatCompletionResponse, SynthesizesTheReplyFromEachKindOfOutput) {
  struct Case {
    std::string_view output;
    std::string reply;
  };
  const Case cases[] = {
      {R"("hello")", "hello"},
      {R"({"reply":"r","text":"t"})", "r"},
      {R"({"text":"t"})", "t"},
      {R"({"reply":5,"text":"t"})", R"({"reply":5,"text":"t"})"},
      {R"({"other":1})", R"({"other":1})"},
      {R"({"choices":[],"text":"t"})", "t"},
      {R"({"choices":{"a":1}})", R"({"choices":{"a":1}})"},
      {"null", "null"},
      {"true", "true"},
      {"[1,\"a\"]", R"([1,"a"])"},
      {"2.5", "2.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(reply_of(chat_completion_response(kId, "helper", json_text(c.output))), c.reply);
  }
}

TEST(ChatCompletionResponse, AProviderCompletionPassesThroughWithItsIdentityReplaced) {
  const Json completion = chat_completion_response(
      kId, "helper",
      json_text(
          R"({"id":"theirs","object":"x","created":1,"model":"gpt-test","choices":[{"index":0,"message":)"
          R"({"role":"assistant","content":"hi"},"finish_reason":"length"}],"usage":{"total_tokens":7},"extra":true})"));
  EXPECT_EQ(completion["id"], "chatcmpl-0b1c2d3e-4f50-4617-8899-aabbccddeeff");
  EXPECT_EQ(completion["object"], "chat.completion");
  EXPECT_EQ(completion["model"], "helper");
  // The provider sent 1, so any other value shows that its time was replaced.
  EXPECT_NE(json::write_json(completion["created"]), "1");
  // A synthesized completion says "stop", so "length" proves that the provider's choice was kept.
  EXPECT_EQ(completion["choices"][0]["finish_reason"], "length");
  EXPECT_EQ(json::write_json(completion["usage"]), R"({"total_tokens":7})");
  EXPECT_EQ(completion["extra"], true);
}

TEST(ChatCompletionResponse, TheHeaderCarriesTheIdOfTheCompletion) {
  const Json completion = chat_completion_json(kId, "helper", "hi");
  auto response = with_invocation_id_header(kId, completion);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  const auto header = response->headers.get("x-wexo-invocation-id");
  ASSERT_TRUE(header);
  // The header holds the id without the "chatcmpl-" prefix, so a client has to add it to match the
  // completion.
  EXPECT_EQ("chatcmpl-" + std::string(*header), completion["id"].get<std::string>());
  EXPECT_EQ(response->body, json::write_json(completion));
}

}  // namespace chat_completion_response_test
}  // namespace wexo::server::api
