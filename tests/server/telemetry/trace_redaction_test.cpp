// Redaction of what the Server stores in its trace tables, and of provider error texts.
#include <gtest/gtest.h>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "server/telemetry/trace_redaction.hpp"

namespace wexo::server::telemetry {
namespace trace_redaction_test {

// Pins down which keys and texts count as sensitive and what takes their place, in JSON documents
// and in error texts. Two predicates judge a single text or key, redact_json_value returns a
// redacted copy of a whole document, and redaction_changes tells beforehand whether such a copy is
// needed. The tests share no state and work on plain values, without a server or a database.
TEST(TraceRedaction, SensitiveTexts) {
  struct Case {
    std::string_view text;
    bool sensitive;
  };
  const Case cases[] = {
      {"  BEARER abc", true},
      {"bearer ", false},
      {"basic", false},
      {"Basic dXNlcg==", true},
      {"data:image/png;base64,AAAA", true},
      {"metadata:x", false},
      {"Password: x", true},
      {"password=x", true},
      {"password =x", false},
      {"the token=abc leaked", true},
      {"key wexo_pk_0123 was used", true},
      {"WEXO_GC_abc", true},
      {"plain words", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_sensitive_text(c.text), c.sensitive);
  }
}

// Case and punctuation do not count, so db.pass-word reads as password, and a sensitive word at
// the end is enough, as in my_password.
TEST(TraceRedaction, SensitiveKeys) {
  for (std::string_view key : {"api_key", "X-API-KEY", "accessToken", "refresh_token", "client_secret", "Set-Cookie",
                               "sessionId", "my_password", "Authorization",
                               "a-very-long-prefix-far-from-the-end_Refresh_Token", "PASSWORD!!", "db.pass-word"}) {
    EXPECT_TRUE(is_sensitive_key(key)) << key;
  }
  // Near misses: tokenCount and authorization_id go on after the sensitive word, and plurals such
  // as max_tokens do not match, so usage counts stay readable.
  for (std::string_view key : {"max_tokens", "inputTokens", "tokens", "session_key", "cookies", "tokenCount", "name",
                               "", "!!!", "authorization_id", "p\xC3\xA4ssword"}) {
    EXPECT_FALSE(is_sensitive_key(key)) << key;
  }
}

TEST(TraceRedaction, JsonValuesKeepKeysAndReplaceValues) {
  // A sensitive key loses its whole value whatever the type, object and null included. A text
  // under a plain key is judged by itself and gets a different placeholder.
  const Json input = *json::read_json(
      R"({"api_key":{"a":1},"cookie":null,"list":["Bearer x",1,true,null],"nested":{"token":[1]},"ok":"fine"})");
  const Json redacted = redact_json_value(input);
  EXPECT_EQ(json::write_json(redacted),
            R"({"api_key":"[REDACTED]","cookie":"[REDACTED]","list":["[REDACTED sensitive value]",1,true,null],)"
            R"("nested":{"token":"[REDACTED]"},"ok":"fine"})");
  EXPECT_EQ(json::write_json(input["api_key"]), R"({"a":1})");  // the input is untouched
}

TEST(TraceRedaction, ValuesThirtyTwoLevelsDownAreReplaced) {
  Json nested = Json::array();
  for (int i = 0; i < 32; ++i) nested = Json::array({nested});  // 33 nested arrays
  Json redacted = redact_json_value(nested);
  const Json* at = &redacted;
  // Depths 0 to 31 must still be arrays; the ASSERT stops the walk before an element is taken from
  // a placeholder string.
  for (int depth = 0; depth < 32; ++depth) {
    ASSERT_TRUE(at->is_array()) << depth;
    at = &(*at)[0];
  }
  EXPECT_EQ(*at, Json("[REDACTED deep value]"));
  // A plain number 32 steps down is replaced as well: the limit goes by depth, not by type.
  Json number = json::json_integer(7);
  for (int i = 0; i < 32; ++i) number = Json::array({number});
  redacted = redact_json_value(number);
  at = &redacted;
  for (int depth = 0; depth < 32; ++depth) at = &(*at)[0];
  EXPECT_EQ(*at, Json("[REDACTED deep value]"));
}

TEST(TraceRedaction, RedactionChangesWheneverTheRedactedCopyDiffers) {
  // 32 wraps put the 7 at depth 32, where it is replaced; 31 wraps put it at the last depth that
  // is kept.
  Json deep = json::json_integer(7);
  for (int i = 0; i < 32; ++i) deep = Json::array({deep});
  Json shallow = json::json_integer(7);
  for (int i = 0; i < 31; ++i) shallow = Json::array({shallow});
  struct Case {
    Json document;
    bool changes;
  };
  const Case cases[] = {
      {*json::read_json(R"({"messages":[{"role":"user","content":"Hello"}],"model":"helper"})"), false},
      {*json::read_json(R"({"usage":{"max_tokens":5,"inputTokens":1},"list":[1,true,null,"fine"]})"), false},
      {*json::read_json(R"({"choices":[{"message":{"content":"Bearer abc"}}]})"), true},
      {*json::read_json(R"({"nested":{"deeper":{"client_secret":null}}})"), true},
      {*json::read_json(R"(["plain",["data:image/png;base64,AAAA"]])"), true},
      {*json::read_json(R"({"apiKey":"[REDACTED]"})"), true},  // the same after all: a copy is made anyway
      {Json("password=x"), true},
      {Json("plain"), false},
      {json::json_integer(3), false},
      {Json(), false},
      {deep, true},
      {shallow, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(json::write_json(c.document));
    EXPECT_EQ(redaction_changes(c.document), c.changes);
    // The promise callers rely on: where no change is announced, redacting gives back an equal
    // document, so the copy can be skipped.
    if (!c.changes) {
      EXPECT_EQ(redact_json_value(c.document), c.document);
    }
  }
}

TEST(TraceRedaction, ErrorTexts) {
  EXPECT_EQ(redact_trace_error("line one\r\nline two\a"), "line one\nline two");
  EXPECT_EQ(redact_trace_error("a\tb"), "a\tb");
  EXPECT_EQ(redact_trace_error(std::string(600, 'x')), std::string(512, 'x'));
  // The marker starts at character 520, past the cut at 512, so the text has to be searched before
  // it is shortened.
  std::string late_marker(520, 'x');
  late_marker.append("token=abc").append(71, 'y');
  EXPECT_EQ(redact_trace_error(late_marker), "[REDACTED sensitive trace error]");
  std::string wide;
  for (int i = 0; i < 600; ++i) wide += "\xc3\xa9";  // é, two bytes, one character
  // The limit counts characters, not bytes: 512 characters of two bytes are 1024 bytes, and none
  // is split.
  EXPECT_EQ(redact_trace_error(wide), wide.substr(0, 1024));
  EXPECT_EQ(redact_trace_error(""), "");
}

TEST(ProviderErrorRedaction, MarkersReplaceTheWholeTextElseItIsCut) {
  // Markers match inside longer words: secretary contains secret.
  EXPECT_EQ(redact_provider_error_text("ask the secretary"), "Provider failed; sensitive details were redacted");
  EXPECT_EQ(redact_provider_error_text("Upstream said: Invalid API Key"),
            "Provider failed; sensitive details were redacted");
  // 5 + 295 = 300 characters are cut to 240 = 5 + 235, with the tab and the newline each turned
  // into a space.
  std::string text = "a\tb\nc" + std::string(295, 'z');
  std::string expected = "a b c" + std::string(235, 'z');
  EXPECT_EQ(redact_provider_error_text(text), expected);
  EXPECT_EQ(redact_provider_error_text(""), "");
}

}  // namespace trace_redaction_test
}  // namespace wexo::server::telemetry
