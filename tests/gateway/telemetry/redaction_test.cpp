// Redaction of traced values: placeholders, bounds, depth exemptions and the changed flag.
#include "gateway/telemetry/redaction.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"

#include "tests/gateway/telemetry/telemetry_test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace wexo::telemetry {
namespace redaction_test {

using testing::parsed;
using testing::repeated;

// Checks redact_trace_io_value, which walks a JSON value, replaces credentials, media and
// oversized or too deep parts with placeholders, and reports through a flag. Tests enter through
// redact_root, at depth 0 and without a context name, or through redact_member, which wraps the
// value in a one-member object and takes it out again so that name rules apply. The flag is
// checked apart from the value because the two can disagree: a placeholder already present, or a
// value exactly at a size bound, comes back unchanged and still raises it.
struct Redacted {
  Json value;
  bool changed = false;
};

Redacted redact_root(const Json& value) {
  Redacted out;
  // The flag is handed in as false for each call, so a true result stems from this call alone.
  out.value = redact_trace_io_value(value, 0, std::nullopt, out.changed);
  return out;
}

// One member `name` holding `value`, redacted at the root: the member's new value.
Redacted redact_member(std::string_view name, const Json& value) {
  Json object = Json::object();
  object[std::string(name)] = value;
  Redacted out = redact_root(object);
  out.value = out.value.at(std::string(name));
  return out;
}

// Takes a count of characters. Passing size() is right only for ASCII texts, where bytes and
// characters agree.
std::string media(std::size_t length) { return "<media/binary omitted: " + std::to_string(length) + " chars>"; }

// An object nested `levels` deep: {"l1":{"l2":...{`name`: inner}}}, the innermost member being `name`.
Json nested(std::size_t levels, std::string_view name, const Json& inner) {
  Json value = Json::object();
  value[std::string(name)] = inner;
  // Builds from the inside out, counting down so that "l1" ends up outermost. With the root at
  // depth 0, `inner` lands at depth levels + 1: four levels put it at 5.
  for (std::size_t i = levels; i > 0; --i) {
    Json outer = Json::object();
    outer["l" + std::to_string(i)] = std::move(value);
    value = std::move(outer);
  }
  return value;
}

TEST(TraceRedaction, WorkedExamples) {
  struct Case {
    const char* input;
    const char* output;
  };
  // In the last case the arguments text is parsed and then redacted as an object, so the output
  // holds an object with its members in name order, "city" before "password". In the URL case the
  // 15 is the length of the whole address.
  const Case cases[] = {
      {R"({"headers":{"Authorization":"Basic dXNlcjpwYXNz"}})", R"({"headers":{"Authorization":"[REDACTED]"}})"},
      {R"({"note":"call it with Bearer abc.def please"})", R"({"note":"[REDACTED sensitive value]"})"},
      {R"({"max_tokens":256,"session_id":42})", R"({"max_tokens":256,"session_id":"[REDACTED]"})"},
      {R"({"image_url":"https://a.b/c.d"})", R"({"image_url":"<media/binary omitted: 15 chars>"})"},
      {R"({"arguments":"{\"password\":\"hunter2\",\"city\":\"Oslo\"}"})",
       R"({"arguments":{"city":"Oslo","password":"[REDACTED]"}})"},
  };
  for (const auto& c : cases) {
    const Redacted r = redact_root(parsed(c.input));
    EXPECT_EQ(json::write_json(r.value), c.output) << c.input;
    EXPECT_TRUE(r.changed) << c.input;
  }
}

TEST(TraceRedaction, InputIsLeftUntouchedAndPlainValuesPassWithoutFlag) {
  // Members such as "tokens" and "token_count" are included because they resemble sensitive names
  // but must pass without raising the flag.
  const Json input = parsed(R"({"a":[1,-2,3.5,null,true,"plain text"],"tokens":7,"token_count":8,"b":{"c":"d"}})");
  const Json copy = input;
  const Redacted r = redact_root(input);
  EXPECT_TRUE(json::json_equal(input, copy));
  EXPECT_TRUE(json::json_equal(r.value, input));
  EXPECT_FALSE(r.changed);
}

TEST(TraceRedaction, SensitiveMemberNames) {
  for (const char* name : {"X-Api-Key", "api_key", "Access_Token", "access-token", "accessToken", "token",
                           "refresh_token", "client_secret", "PASSWORD", "db.credential", "Cookie", "session",
                           "sessionId", "proxy-authorization", "github_token"}) {
    // The value is an object on purpose: a sensitive name replaces it whole instead of redacting
    // inside it.
    const Redacted r = redact_member(name, parsed(R"({"nested":"whatever"})"));
    EXPECT_EQ(r.value, Json("[REDACTED]")) << name;
    EXPECT_TRUE(r.changed) << name;
  }
  // Containing or starting with a sensitive word is not enough; "tokens" and "tokenizer" both
  // contain "token" but do not end in it.
  for (const char* name : {"tokens", "token_count", "max_tokens", "tokenizer", "sessions", "author"}) {
    const Redacted r = redact_member(name, Json(5));
    EXPECT_EQ(r.value, Json(5)) << name;
    EXPECT_FALSE(r.changed) << name;
  }
  // Names around and past 64 bytes (short names are folded in place, longer ones are not): the
  // whole name is folded, its ending included, and a second pass keeps what the first one made.
  const std::string x58(58, 'x');
  // Folding drops separators and case, so length before and after differ: 59 + 5 gives 64 bytes,
  // 60 + 5 gives 65, and x58 + "_api_key" has 66 bytes that fold to 64. The 64 dashes vanish,
  // leaving just "secret". A sensitive word in the middle, as in the last case, does not count.
  const struct {
    std::string name;
    bool sensitive;
  } long_names[] = {
      {std::string(59, 'x') + "token", true},
      {std::string(60, 'x') + "Token", true},
      {x58 + "_api_key", true},
      {x58 + x58 + "-Refresh-Token", true},
      {std::string(64, '-') + "secret", true},
      {x58 + x58 + "_tokens", false},
      {std::string(59, 'x') + "tokex", false},
      {x58 + "token" + x58, false},
  };
  for (const auto& c : long_names) {
    const Redacted r = redact_member(c.name, Json(5));
    EXPECT_EQ(r.value, c.sensitive ? Json("[REDACTED]") : Json(5)) << c.name;
    EXPECT_EQ(r.changed, c.sensitive) << c.name;
    Json object = Json::object();
    object[c.name] = r.value;
    // A placeholder under a sensitive name has to survive another pass, or repeated redaction
    // would never settle.
    EXPECT_TRUE(redaction_again_keeps(object)) << c.name;
    object[c.name] = Json(6);
    // A fresh value under a sensitive name is not kept, which shows that the check looks at the
    // value as well as the name.
    EXPECT_EQ(redaction_again_keeps(object), !c.sensitive) << c.name;
  }
  // Every kind of value under a sensitive name, null included, and the content is not visited.
  for (const char* value : {"null", "1", "[1,2]", R"({"deep":{"x":"bearer y"}})", R"("x")"}) {
    EXPECT_EQ(redact_member("token", parsed(value)).value, Json("[REDACTED]")) << value;
  }
}

TEST(TraceRedaction, CredentialMarkersInStrings) {
  // These are passed as root strings without any member name, so only their content can trigger
  // the replacement.
  const char* redacted[] = {
      "PassWord=abc",    "x password: y",  "  \t bearer abc  \n", "Authorization: x",
      "authorization=x", "basic x",        "api_key=1",           "api-key=1",
      "apikey=1",        "access_token=1", "refresh_token=1",     "?token=1",
      "secret=1",        "secret: 1",      "credential=1",        "Cookie: a=b",
      "session=1",
  };
  for (const char* text : redacted) {
    const Redacted r = redact_root(Json(text));
    EXPECT_EQ(r.value, Json("[REDACTED sensitive value]")) << text;
    EXPECT_TRUE(r.changed) << text;
  }
  // The marker's trailing space is gone once the end is trimmed; other near misses.
  for (const char* text : {"ends with bearer", "ends with bearer  \n", "basic", "tokens = 5", "password", "secret"}) {
    const Redacted r = redact_root(Json(text));
    EXPECT_EQ(r.value, Json(text)) << text;
    EXPECT_FALSE(r.changed) << text;
  }
}

TEST(TraceRedaction, MediaByNameAndContent) {
  struct Case {
    std::string name;
    std::string text;
    bool media;
  };
  // 32 repeats of 4 letters give 128 characters, which is accepted as base64; dropping one letter
  // gives 127, which is not.
  const std::string b64_128 = repeated("QUJD", 32);
  // Seventy separators fold away completely, so these names are long as written but short once
  // folded. Seventy letters "x" stay, which is why that name does not become "data".
  const std::string long_name(70, '_');
  const Case cases[] = {
      {long_name + "Image" + long_name, "x", true},
      {long_name + "meta-data", "x", false},
      {long_name + "d.a.t.a", "x", true},  // folds to "data"
      {std::string(70, 'x') + "data", "x", false},
      {"data", "abc", true},
      {"Data", "abc", true},
      {"image_url", "https://a.b/c.d", true},
      {"audioClip", "x", true},
      {"my-media", "x", true},
      {"binaryBlob", "x", true},
      {"payload_base64", "x", true},
      {"metadata", "x", false},  // contains "data" but is not "data"
      {"note", "data:image/png;base64,AAAA", true},
      {"note", "  DATA:text/plain,x", true},
      {"note", "DaTa:", true},
      {"note", b64_128, true},
      {"note", b64_128.substr(0, 127), false},
      {"note", b64_128 + "QU", false},        // 130: not a multiple of 4
      {"note", repeated("ab-_", 32), false},  // URL-safe letters are not base64 here
      {"note", "  " + b64_128 + "\n", true},
      {"note", repeated("=", 128), true},
  };
  for (const auto& c : cases) {
    const Redacted r = redact_member(c.name, Json(c.text));
    if (c.media) {
      // The reported length is that of the original text, surrounding blanks included: the padded
      // base64 case counts 2 + 128 + 1 = 131.
      EXPECT_EQ(r.value, Json(media(c.text.size()))) << c.name << " " << c.text;
    } else {
      EXPECT_EQ(r.value, Json(c.text)) << c.name << " " << c.text;
    }
    EXPECT_EQ(r.changed, c.media) << c.name << " " << c.text;
  }
  EXPECT_TRUE(looks_like_base64(b64_128));
  EXPECT_FALSE(looks_like_base64(b64_128.substr(0, 127)));
  EXPECT_FALSE(looks_like_base64(b64_128 + "QU"));
  // Every byte value at every position of a 160-character text (sixteen at a time, then the rest).
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    const bool in_alphabet =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
    // Positions 1 to 158 are tried, so the first and last characters stay "Q" and trimming at the
    // ends plays no part. The length of 160 is a multiple of 4, so the one changed byte alone
    // decides the result.
    for (std::size_t at = 1; at + 1 < 160; ++at) {
      std::string text(160, 'Q');
      text[at] = c;
      // ASSERT stops at the first mismatch; otherwise a broken check could report up to 256 * 158
      // = 40,448 failures.
      ASSERT_EQ(looks_like_base64(text), in_alphabet) << "byte " << byte << " at " << at;
    }
  }
  // The length is counted in characters.
  EXPECT_EQ(redact_member("image", Json("\u00e9\u4e2d")).value, Json(media(2)));
}

TEST(TraceRedaction, Placeholders) {
  for (const char* text :
       {"[REDACTED]", "<more fields>", "[REDACTED sensitive value]", "<_wexoBinary object omitted>", "<object omitted>",
        "<x omitted>", "< omitted>", "<media/binary omitted: 15 chars>", "<media/binary omitted: chars>"}) {
    EXPECT_TRUE(is_redaction_placeholder(text)) << text;
    const Redacted r = redact_root(Json(text));
    EXPECT_EQ(r.value, Json(text)) << text;
    // The text stays as it is but the flag is raised, so a value redacted earlier still counts as
    // changed.
    EXPECT_TRUE(r.changed) << text;
  }
  // Near misses: the space before "omitted>" is required, the case must match, the closing bracket
  // must be there, and nothing may precede the opening one.
  for (const char* text : {"", "<omitted>", "[redacted]", "<media/binary omitted: 1", " <x omitted>"}) {
    EXPECT_FALSE(is_redaction_placeholder(text)) << text;
  }
}

TEST(TraceRedaction, StringLengthBound) {
  // Prose, not letters only: a long run of letters would be taken for base64.
  const std::string exact = repeated("ab c", 98304 / 4);
  Redacted r = redact_root(Json(exact));
  EXPECT_TRUE(json::json_equal(r.value, Json(exact)));
  EXPECT_TRUE(r.changed);

  // One character less, 98,303, is below the bound and raises no flag.
  r = redact_root(Json(exact.substr(1)));
  EXPECT_FALSE(r.changed);

  const std::string long_text = repeated("ab c", 25000);  // 100,000 characters
  r = redact_root(Json(long_text));
  EXPECT_TRUE(r.changed);
  // The suffix counts towards the bound: it has 22 characters here, so 98,304 - 22 = 98,282
  // characters of the text remain.
  EXPECT_TRUE(json::json_equal(r.value, Json(long_text.substr(0, 98282) + "\u2026 <100000 chars total>")));
  EXPECT_EQ(r.value.get_ref<const std::string&>().substr(98282), "\u2026 <100000 chars total>");

  // Cut by characters, never inside one: 99,000 two-byte characters.
  const std::string wide = repeated("\u00e9", 99000);
  r = redact_root(Json(wide));
  // The total has five digits instead of six, so the suffix is one character shorter and one more
  // character of the text is kept.
  const std::string suffix = "\u2026 <99000 chars total>";  // 21 characters
  EXPECT_TRUE(json::json_equal(r.value, Json(repeated("\u00e9", 98304 - 21) + suffix)));

  // Letters only: base64 when the length is a multiple of 4, cut otherwise.
  EXPECT_EQ(redact_root(Json(std::string(100000, 'a'))).value, Json(media(100000)));
  EXPECT_TRUE(redact_root(Json(std::string(100001, 'a')))
                  .value.get_ref<const std::string&>()
                  .ends_with("\u2026 <100001 chars total>"));
}

TEST(TraceRedaction, ContainerSizeBounds) {
  Json array = Json::array();
  for (int i = 0; i < 128; ++i) array.push_back(json::json_unsigned(static_cast<std::uint64_t>(i)));
  Redacted r = redact_root(array);
  EXPECT_TRUE(json::json_equal(r.value, array));
  // A full array of 128 is returned whole yet flagged, because by its size it looks the same as
  // one that was cut.
  EXPECT_TRUE(r.changed);
  array.push_back(json::json_unsigned(128));
  r = redact_root(array);
  EXPECT_EQ(r.value.size(), 128u);
  // The 129th element is dropped without a marker in the array; the last one left is 127.
  EXPECT_TRUE(json::json_equal(r.value.back(), json::json_unsigned(127)));

  Json object = Json::object();
  // Starting at 1000 gives all keys the same number of digits, so name order matches number order
  // and the key that gets cut is predictable.
  for (int i = 0; i < 127; ++i) object["k" + std::to_string(1000 + i)] = json::json_unsigned(1);
  r = redact_root(object);
  EXPECT_FALSE(r.changed);
  object["k1127"] = json::json_unsigned(1);
  r = redact_root(object);
  // The 128th member removes nothing but already raises the flag, as with arrays.
  EXPECT_TRUE(r.changed);
  EXPECT_EQ(r.value.size(), 128u);
  object["k1128"] = json::json_unsigned(1);  // 129 members
  r = redact_root(object);
  // The size is 129 again, but for another reason: 128 members are kept and the marker entry takes
  // the place of "k1128".
  EXPECT_EQ(r.value.size(), 129u);
  EXPECT_FALSE(r.value.contains("k1128"));
  EXPECT_TRUE(r.value.contains("k1127"));
  EXPECT_EQ(r.value.at(std::string(MORE_FIELDS_KEY)), Json("<more fields>"));
}

TEST(TraceRedaction, DepthGuardAndExemptions) {
  struct Case {
    const char* what;
    Json input;
    const char* output;
  };
  const Json leaf = parsed(R"({"x":1})");
  // Containers are normally walked down to depth 4 and replaced from 5 on. The cases show the
  // exceptions by name: "function" is walked to depth 6, "arguments" and "args" with what they
  // hold to 7, and elements of "tool_calls" to 5. Under ARGUMENTS the arrays sit at 5, 6 and 7, so
  // the object at 8 is replaced. In the last case the depth guard wins over the binary wrapper
  // rule and gives the plain object placeholder.
  const Case cases[] = {
      {"depth 4 walked", nested(3, "d", leaf), R"({"l1":{"l2":{"l3":{"d":{"x":1}}}}})"},
      {"depth 5 replaced", nested(4, "d", leaf), R"({"l1":{"l2":{"l3":{"l4":{"d":"<object omitted>"}}}}})"},
      {"arrays too", nested(4, "d", parsed("[1]")), R"({"l1":{"l2":{"l3":{"l4":{"d":"<array omitted>"}}}}})"},
      {"function at 5", nested(4, "function", leaf), R"({"l1":{"l2":{"l3":{"l4":{"function":{"x":1}}}}}})"},
      {"Function at 6", nested(4, "args", parsed(R"({"Function":{"x":1}})")),
       R"({"l1":{"l2":{"l3":{"l4":{"args":{"Function":{"x":1}}}}}}})"},
      {"function at 6 walked", nested(4, "args", parsed(R"({"function":{"x":{}}})")),
       R"({"l1":{"l2":{"l3":{"l4":{"args":{"function":{"x":"<object omitted>"}}}}}}})"},
      {"function at 7", nested(4, "args", parsed(R"({"args":{"function":{"x":1}}})")),
       R"({"l1":{"l2":{"l3":{"l4":{"args":{"args":{"function":"<object omitted>"}}}}}}})"},
      {"arguments to 7", nested(4, "ARGUMENTS", parsed(R"([[[{"a":1}]]])")),
       R"({"l1":{"l2":{"l3":{"l4":{"ARGUMENTS":[[["<object omitted>"]]]}}}}})"},
      {"tool_calls element at 5", nested(3, "tool_calls", parsed(R"([{"x":1}])")),
       R"({"l1":{"l2":{"l3":{"tool_calls":[{"x":1}]}}}})"},
      {"toolCalls element at 6", nested(4, "toolCalls", parsed(R"([{"x":1}])")),
       R"({"l1":{"l2":{"l3":{"l4":{"toolCalls":["<object omitted>"]}}}}})"},
      {"too deep binary wrapper", nested(4, "d", parsed(R"({"_wexoBinary":{}})")),
       R"({"l1":{"l2":{"l3":{"l4":{"d":"<object omitted>"}}}}})"},
  };
  for (const auto& c : cases) {
    const Redacted r = redact_root(c.input);
    EXPECT_EQ(json::write_json(r.value), c.output) << c.what;
  }
  // No exemption without a context name.
  bool changed = false;
  // Depth 5 is passed in directly; with no context name no exception can apply, so even this small
  // array is replaced.
  EXPECT_EQ(redact_trace_io_value(parsed("[1]"), 5, std::nullopt, changed), Json("<array omitted>"));
  EXPECT_TRUE(changed);
}

TEST(TraceRedaction, BinaryWrappers) {
  // The marker member replaces the entire object, its "data" included, with one placeholder
  // string.
  Redacted r = redact_root(parsed(R"({"_wexoBinary":true,"data":"x"})"));
  EXPECT_EQ(r.value, Json("<_wexoBinary object omitted>"));
  EXPECT_TRUE(r.changed);
  // A null marker does not make the object a binary wrapper, so its members are kept.
  r = redact_root(parsed(R"({"_wexoBinary":null,"n":1})"));
  EXPECT_EQ(json::write_json(r.value), R"({"_wexoBinary":null,"n":1})");
  EXPECT_FALSE(r.changed);
  // This name is matched exactly, case included, unlike the sensitive names, which are folded
  // first.
  r = redact_root(parsed(R"({"_WexoBinary":true})"));
  EXPECT_EQ(json::write_json(r.value), R"({"_WexoBinary":true})");
}

TEST(TraceRedaction, ArgumentsText) {
  Redacted r = redact_member("arguments", Json("[1, 2]"));
  EXPECT_EQ(json::write_json(r.value), "[1,2]");
  // Turning the text into an array changes its form but hides nothing, so the flag stays down.
  EXPECT_FALSE(r.changed);
  // Only text that parses to an array or object is opened. Scalars stay the strings they were, and
  // broken or empty text is passed on without an error.
  for (const char* text : {"5", "\"text\"", "{not json", "[1,", ""}) {
    r = redact_member("args", Json(text));
    EXPECT_EQ(r.value, Json(text)) << text;
    EXPECT_FALSE(r.changed) << text;
  }
  // Elements of an "args" array inherit the name and are opened too.
  r = redact_member("args", parsed(R"(["{\"token\":\"t\"}", "x"])"));
  // The first element is opened and its "token" member redacted; "x" is not JSON and stays a
  // string.
  EXPECT_EQ(json::write_json(r.value), R"([{"token":"[REDACTED]"},"x"])");
  // Other names keep JSON text as text.
  r = redact_member("input", Json("{\"token\":\"t\"}"));
  EXPECT_EQ(r.value, Json("{\"token\":\"t\"}"));
}

}  // namespace redaction_test
}  // namespace wexo::telemetry
