// Summaries of traced values: the size bound, the kind object, truncation signs, and the canonical
// form that the receivers' root-summary check accepts.
#include "gateway/telemetry/trace_io_summary.hpp"
#include "common/json/compact_size.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "common/text/unicode.hpp"
#include "gateway/telemetry/redaction.hpp"
#include "gateway/telemetry/telemetry_codec.hpp"
#include "gateway/telemetry/telemetry_validation.hpp"

#include "tests/gateway/telemetry/telemetry_test_support.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

namespace wexo::telemetry {
namespace trace_io_summary_test {

using testing::parsed;
using testing::repeated;

// The text of the first failed rule of the root-summary check of `value` (as both summaries), or "".
// The check runs in full, as on a summary read from the wire, even on one bounded here.
std::string check_failure(TraceIoSummary summary) {
  summary.bounded = false;
  auto checked = validate_root_trace_summaries(summary, summary);
  return checked ? std::string() : checked.error();
}

// A plain second redaction of a summary value, as a check without the marker rule would run it.
Json redacted_again_plainly(const Json& value) {
  bool changed = false;
  return redact_trace_io_value(value, 0, std::nullopt, changed);
}

TEST(TraceIoSummary, SmallValuesAreRedactedOnly) {
  TraceIoSummary s = bounded_trace_io_summary(parsed(R"({"q":"hello","n":[1,2]})"));
  EXPECT_EQ(json::write_json(s.value), R"({"n":[1,2],"q":"hello"})");
  EXPECT_FALSE(s.truncated);
  s = bounded_trace_io_summary(Json());
  EXPECT_TRUE(s.value.is_null());
  EXPECT_FALSE(s.truncated);
  s = bounded_trace_io_summary(parsed(R"({"api_key":"k"})"));
  EXPECT_EQ(json::write_json(s.value), R"({"api_key":"[REDACTED]"})");
  EXPECT_TRUE(s.truncated);
}

TEST(TraceIoSummary, OnlyBoundingMarksASummaryAndTheMarkIsNeitherSentNorRead) {
  const TraceIoSummary made =
      bounded_trace_io_summary(parsed(R"({"api_key":"k","messages":[{"role":"user","content":"Hello"}]})"));
  EXPECT_TRUE(made.bounded);
  EXPECT_TRUE(bounded_trace_io_summary(Json(repeated("ab c", 30000))).bounded);  // a cut string
  EXPECT_TRUE(bounded_trace_io_summary(Json(std::string("a\xff"))).bounded);     // the kind object
  const Json sent = encode_trace_io_summary(made);
  EXPECT_EQ(json::write_json(sent),
            R"({"truncated":true,"value":{"api_key":"[REDACTED]","messages":[{"content":"Hello","role":"user"}]}})");
  const auto read = decode_trace_io_summary(sent);
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->bounded);
  EXPECT_EQ(*read, made);

  // A summary made elsewhere is checked in full; the gateway's own goes as it stands.
  TraceIoSummary given{parsed(R"({"api_key":"k"})"), true};
  EXPECT_FALSE(given.bounded);
  auto checked = validate_root_trace_summaries(given, std::nullopt);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "trace root input summary is not canonical");
  given.bounded = true;
  EXPECT_TRUE(validate_root_trace_summaries(given, std::nullopt));
  EXPECT_TRUE(validate_root_trace_summaries(made, made));
}

TEST(TraceIoSummary, SizeBoundReplacesByKind) {
  // 65,533 + 65,532 characters in two strings: exactly 131,072 bytes of compact JSON. (Dots: a long
  // run of letters would be taken for base64.)
  Json exact = Json::array({Json(std::string(65533, '.')), Json(std::string(65532, ','))});
  ASSERT_EQ(json::compact_json_size(exact), 131072u);
  TraceIoSummary s = bounded_trace_io_summary(exact);
  EXPECT_TRUE(json::json_equal(s.value, exact));
  EXPECT_FALSE(s.truncated);

  const std::string big_string = repeated("\U0001F600", 98304);  // kept whole, but 393,216 bytes
  Json big_array = exact;
  big_array[1] = Json(std::string(65533, ','));
  Json big_object = Json::object();
  for (int i = 0; i < 20; ++i) big_object["k" + std::to_string(i)] = Json(std::string(9000, '.'));
  const std::pair<Json, const char*> cases[] = {
      {Json(big_string), R"({"summary":"string","truncated":true})"},
      {big_array, R"({"summary":"array","truncated":true})"},
      {big_object, R"({"summary":"object","truncated":true})"},
      // Text that is not UTF-8 cannot be written.
      {Json::object({{"k", Json("\xff")}}), R"({"summary":"object","truncated":true})"},
  };
  for (const auto& [input, kind] : cases) {
    s = bounded_trace_io_summary(input);
    EXPECT_EQ(json::write_json(s.value), kind);
    EXPECT_TRUE(s.truncated);
    EXPECT_EQ(check_failure(s), "");
  }
}

TEST(TraceIoSummary, ShowsTruncation) {
  struct Case {
    Json value;
    bool shows;
  };
  Json array128 = Json::array();
  for (int i = 0; i < 128; ++i) array128.push_back(json::json_unsigned(1));
  Json object128 = Json::object();
  for (int i = 0; i < 128; ++i) object128["k" + std::to_string(i)] = Json();
  const Case cases[] = {
      {Json(std::string(98304, 'a')), true},
      {Json(std::string(98303, 'a')), false},    // not looked at as base64 here
      {Json(repeated("\u00e9", 98303)), false},  // characters, not bytes
      {Json("<object omitted>"), true},
      {Json("[REDACTED]"), true},
      {Json("see x chars total> here"), true},
      {Json("plain"), false},
      {array128, true},
      {Json::array({Json(1), Json("[REDACTED]")}), true},
      {object128, true},
      {parsed(R"({"a":{"truncated":true}})"), true},
      {parsed(R"({"truncated":"true"})"), false},
      {parsed(R"({"truncated":false,"n":1})"), false},
      {parsed(R"({"[REDACTED]":1})"), false},  // names are not looked at
      {Json(), false},
      {Json(true), false},
      {Json(1.5), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_value_shows_truncation(c.value), c.shows) << json::write_json(c.value).substr(0, 80);
  }
  EXPECT_TRUE(trace_summary_is_truncated({Json("x"), true}));
  EXPECT_TRUE(trace_summary_is_truncated({Json("[REDACTED]"), false}));
  EXPECT_FALSE(trace_summary_is_truncated({Json("x"), false}));
}

// A value that shows truncation of its own is reported as truncated, so that the under-reporting
// rule of the receivers never refuses a summary made here.
TEST(TraceIoSummary, OwnSignsOfTruncationAreReported) {
  for (const char* input : {R"({"truncated":true,"result":"ok"})", R"({"note":"17 chars total> later"})"}) {
    const TraceIoSummary s = bounded_trace_io_summary(parsed(input));
    EXPECT_TRUE(json::json_equal(s.value, parsed(input))) << input;
    EXPECT_TRUE(s.truncated) << input;
    EXPECT_EQ(check_failure(s), "") << input;
  }
}

// 100 ASCII names and 40 CJK names: the CJK names sort after the "more fields" marker (U+2026).
TEST(TraceIoSummary, MarkerBeforeRealMembersStaysCanonical) {
  Json object = Json::object();
  for (int i = 0; i < 100; ++i) object["k" + std::to_string(100 + i)] = json::json_unsigned(1);
  for (int i = 0; i < 40; ++i) object["\u540d" + std::to_string(100 + i)] = json::json_unsigned(2);
  const TraceIoSummary s = bounded_trace_io_summary(object);
  ASSERT_EQ(s.value.size(), 129u);
  EXPECT_TRUE(s.value.contains("\u540d127"));
  EXPECT_FALSE(s.value.contains("\u540d128"));
  EXPECT_TRUE(s.truncated);
  // A plain second pass counts the marker as a member and loses "名127"; the check must not.
  EXPECT_FALSE(json::json_equal(redacted_again_plainly(s.value), s.value));
  EXPECT_TRUE(is_canonical_trace_summary_value(s.value));
  EXPECT_EQ(check_failure(s), "");

  // The marker is no excuse for more members than a summary can hold.
  Json too_many = s.value;
  too_many["\u540d128"] = json::json_unsigned(2);
  EXPECT_FALSE(is_canonical_trace_summary_value(too_many));
  EXPECT_EQ(check_failure({too_many, true}), "trace root input summary is not canonical");
  // Nor for a member that the redaction would have changed.
  Json with_secret = s.value;
  with_secret["\u540d100"] = Json("password=x");
  EXPECT_FALSE(is_canonical_trace_summary_value(with_secret));
  // A member named U+2026 that holds something else is an ordinary member.
  Json other = parsed(R"({"a":1})");
  other[std::string(MORE_FIELDS_KEY)] = Json("other");
  EXPECT_TRUE(is_canonical_trace_summary_value(other));
}

// A long string cut inside white space that follows "bearer": the original ended in white space
// (no marker after trimming), the kept text does not.
TEST(TraceIoSummary, CutStringsStayCanonical) {
  const std::string input = "token is bearer" + std::string(100000, ' ');
  const TraceIoSummary s = bounded_trace_io_summary(Json(input));
  ASSERT_TRUE(s.value.is_string());
  EXPECT_TRUE(s.value.get<std::string>().ends_with("\u2026 <100015 chars total>"));
  EXPECT_EQ(redacted_again_plainly(s.value), Json("[REDACTED sensitive value]"));
  EXPECT_EQ(check_failure(s), "");

  // A cut string whose kept text holds a marker could not have come from the redaction.
  const std::string forged = "bearer x" + std::string(98282 - 8, ' ') + "\u2026 <100000 chars total>";
  EXPECT_FALSE(is_canonical_trace_summary_value(Json(forged)));
}

// Random values with ASCII and CJK member names: every summary made by bounded_trace_io_summary
// passes the root-summary check.
class RandomTraceValue {
 public:
  explicit RandomTraceValue(unsigned seed) : rng_(seed) {}

  // Half of the roots hold 125 to 134 distinct members, around the 128-member bound.
  Json root() { return object(0, pick(2) == 0 ? 125 + pick(10) : pick(6)); }

 private:
  Json value(int depth) {
    switch (pick(depth > 6 ? 5 : 8)) {
      case 0: return Json();
      case 1: return Json(pick(2) == 0);
      case 2: return json::json_unsigned(rng_());
      case 3: return json::json_float(static_cast<double>(pick(1000)) / 8.0);
      case 4:
      case 5: return text();
      case 6: return array(depth);
      default: return object(depth, depth <= 2 && pick(20) == 0 ? 126 + pick(6) : pick(4));
    }
  }

  Json object(int depth, std::size_t members) {
    Json out = Json::object();
    while (out.size() < members) out[name()] = value(depth + 1);
    if (pick(10) == 0) out[std::string(MORE_FIELDS_KEY)] = pick(2) == 0 ? Json("<more fields>") : value(depth + 1);
    if (pick(30) == 0) out["_wexoBinary"] = pick(2) == 0 ? Json() : value(depth + 1);
    return out;
  }

  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  std::string name() {
    static constexpr std::string_view kAscii[] = {"id",       "text",       "model",     "arguments", "args",
                                                  "function", "tool_calls", "image_url", "data",      "token",
                                                  "api_key",  "note",       "truncated", "Z"};
    static constexpr std::string_view kCjk[] = {"\u540d\u524d", "\u6570\u636e", "\u5185\u5bb9", "\u7528\u6237",
                                                "\u6a21\u578b", "\u6d88\u606f", "\uff21",       "\U0001F600"};
    switch (pick(3)) {
      case 0: return std::string(kAscii[pick(std::size(kAscii))]);
      case 1: return "k" + std::to_string(pick(400));
      default: return std::string(kCjk[pick(std::size(kCjk))]) + std::to_string(pick(400));
    }
  }

  Json text() {
    static constexpr std::string_view kTexts[] = {"plain words",
                                                  "Bearer abc",
                                                  "x password=y",
                                                  "data:image/png;base64,AA",
                                                  "[REDACTED]",
                                                  "<array omitted>",
                                                  "{\"password\":\"p\",\"n\":[1,2]}",
                                                  "[\"{\\\"token\\\":1}\", 3]",
                                                  "\u4e2d\u6587\u6587\u672c",
                                                  "ends in bearer",
                                                  "  ",
                                                  "",
                                                  "12 chars total>",
                                                  "\u2026"};
    const std::size_t roll = pick(1000);
    if (roll == 0) return Json(repeated("ab c", 24576 + pick(800)));
    if (roll == 1) return Json("basic" + std::string(99000, ' '));
    if (roll < 20) return Json(repeated("QUJD", 32 + pick(2)));
    return Json(std::string(kTexts[pick(std::size(kTexts))]));
  }

  Json array(int depth) {
    Json out = Json::array();
    std::size_t elements = pick(4);
    if (depth <= 2 && pick(20) == 0) elements = 126 + pick(5);
    for (std::size_t i = 0; i < elements; ++i) out.push_back(value(depth + 1));
    return out;
  }

  std::mt19937 rng_;
};

TEST(TraceIoSummary, EverySummaryPassesTheRootSummaryCheck) {
  int plain_second_pass_differs = 0;
  for (unsigned seed = 1; seed <= 150; ++seed) {
    RandomTraceValue random(seed);
    const Json input = random.root();
    const TraceIoSummary s = bounded_trace_io_summary(input);
    EXPECT_EQ(check_failure(s), "") << "seed " << seed;
    EXPECT_TRUE(s.truncated || !json_value_shows_truncation(s.value)) << "seed " << seed;
    if (!json::json_equal(redacted_again_plainly(s.value), s.value)) ++plain_second_pass_differs;
  }
  // The values do reach the cases that a plain second pass gets wrong.
  EXPECT_GT(plain_second_pass_differs, 0);
}

// What the canonical check answers, worked out the long way: the second redaction and the size
// bound applied to a copy, compared with the value.
bool texts_are_utf8(const Json& value) {
  if (value.is_string()) return is_valid_utf8(value.get_ref<const std::string&>());
  if (value.is_array()) {
    for (const Json& element : value) {
      if (!texts_are_utf8(element)) return false;
    }
  }
  if (value.is_object()) {
    for (const auto& [name, member] : value.items()) {
      if (!is_valid_utf8(name) || !texts_are_utf8(member)) return false;
    }
  }
  return true;
}
bool canonical_the_long_way(const Json& value) {
  bool changed = false;
  Json again = redact_trace_io_value_again(value, changed);
  if (!json::compact_json_size(again, MAX_TRACE_SUMMARY_BYTES) || !texts_are_utf8(again)) {
    const char* kind = value.is_object()   ? "object"
                       : value.is_array()  ? "array"
                       : value.is_string() ? "string"
                                           : "null";
    again = Json::object({{"summary", kind}, {"truncated", true}});
  }
  return json::json_equal(again, value);
}

TEST(TraceIoSummary, TheCanonicalCheckAnswersAsTheSecondRedactionWould) {
  Json members = Json::object();
  for (int i = 0; i < 128; ++i) members["m" + std::to_string(1000 + i)] = json::json_unsigned(1);
  Json too_many_members = members;
  too_many_members["m2000"] = json::json_unsigned(1);
  Json elements = Json::array();
  for (int i = 0; i < 128; ++i) elements.push_back(json::json_unsigned(1));
  Json too_many_elements = elements;
  too_many_elements.push_back(json::json_unsigned(1));
  const struct {
    const char* name;
    Json value;
    bool canonical;
  } cases[] = {
      {"plain object", parsed(R"({"messages":[{"role":"user","content":"Hello"}],"n":1.5,"ok":true,"x":null})"), true},
      {"the kind object", parsed(R"({"summary":"object","truncated":true})"), true},
      {"containers down to depth 4", parsed(R"({"a":{"b":{"c":{"d":[]}}}})"), true},
      {"a container below depth 4", parsed(R"({"a":{"b":{"c":{"d":{"e":[]}}}}})"), false},
      {"arguments as JSON text", parsed(R"({"arguments":"{\"x\":1}"})"), false},
      {"arguments as other text", parsed(R"({"arguments":"x = 1"})"), true},
      {"a placeholder", Json("[REDACTED sensitive value]"), true},
      {"a credential in a text", Json("password=hunter2"), false},
      {"text under a media name", parsed(R"({"image":"abc"})"), false},
      {"a data URL", Json("data:image/png;base64,AAAA"), false},
      {"base64 text", Json(repeated("QUJD", 32)), false},
      {"text of the longest length", Json(repeated("hello world ", MAX_REDACTED_STRING_CHARS / 12)), true},
      {"text past the longest length", Json(repeated("hello world ", MAX_REDACTED_STRING_CHARS / 12) + "!"), false},
      {"128 elements", elements, true},
      {"129 elements", too_many_elements, false},
      {"128 members", members, true},
      {"129 members", too_many_members, false},
      {"a credential name redacted", parsed(R"({"api_key":"[REDACTED]"})"), true},
      {"a credential name in the clear", parsed(R"({"api_key":"k"})"), false},
      {"a credential name holding a number", parsed(R"({"api_key":1})"), false},
      {"a binary object", parsed(R"({"_wexoBinary":true,"data":"x"})"), false},
      {"a null binary member", parsed(R"({"_wexoBinary":null})"), true},
      {"text that is not UTF-8", Json(std::string("a\xff")), false},
      {"over the size bound", Json(repeated("\u00e9", MAX_REDACTED_STRING_CHARS)), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_canonical_trace_summary_value(c.value), c.canonical) << c.name;
    EXPECT_EQ(canonical_the_long_way(c.value), c.canonical) << c.name;
  }
  // Random values, as they come and as summaries: the same answer both ways.
  for (unsigned seed = 1; seed <= 150; ++seed) {
    RandomTraceValue random(seed);
    const Json input = random.root();
    EXPECT_EQ(is_canonical_trace_summary_value(input), canonical_the_long_way(input)) << "seed " << seed;
    const Json summary = bounded_trace_io_summary(input).value;
    EXPECT_EQ(is_canonical_trace_summary_value(summary), canonical_the_long_way(summary)) << "seed " << seed;
  }
}

// The canonical check notes the signs of truncation in its own walk: for every canonical value, the
// answer json_value_shows_truncation gives, with each sign where it can stand (a kept text, a
// placeholder, a container at the bound, the "more fields" marker, a redacted credential member, a
// "truncated" member, deep down) and values that show none.
TEST(TraceIoSummary, TheCanonicalCheckFindsTheSignsOfTruncationInItsWalk) {
  Json elements = Json::array();
  for (int i = 0; i < 128; ++i) elements.push_back(json::json_unsigned(1));
  Json members = Json::object();
  for (int i = 0; i < 128; ++i) members["m" + std::to_string(1000 + i)] = json::json_unsigned(1);
  Json marked = Json::object();
  for (int i = 0; i < 127; ++i) marked["m" + std::to_string(1000 + i)] = json::json_unsigned(1);
  marked[std::string(MORE_FIELDS_KEY)] = std::string(MORE_FIELDS_PLACEHOLDER);
  const std::string longest = repeated("hello world ", MAX_REDACTED_STRING_CHARS / 12);
  const struct {
    const char* name;
    Json value;
    bool shows;
  } cases[] = {
      {"plain object", parsed(R"({"messages":[{"role":"user","content":"Hello"}],"n":1.5,"ok":true,"x":null})"), false},
      {"a placeholder", Json("[REDACTED sensitive value]"), true},
      {"a placeholder in an array", parsed(R"([1,"<array omitted>"])"), true},
      {"a cut mark in a text", parsed(R"({"note":"17 chars total> later"})"), true},
      {"a cut mark in arguments text", parsed(R"({"arguments":"x 3 chars total>"})"), true},
      {"text of the longest length", Json(longest), true},
      {"text one shorter", Json(longest.substr(1)), false},
      {"128 elements", elements, true},
      {"128 members", members, true},
      {"the marker after 127 members", marked, true},
      {"the marker alone", parsed(R"({"a":1,"\u2026":"<more fields>"})"), true},
      {"a name like the marker", parsed(R"({"\u2026":"other"})"), false},
      {"a credential member redacted", parsed(R"({"a":1,"api_key":"[REDACTED]"})"), true},
      {"truncated", parsed(R"({"a":{"truncated":true}})"), true},
      {"truncated false", parsed(R"({"truncated":false,"n":1})"), false},
      {"truncated as text", parsed(R"({"truncated":"true"})"), false},
      {"the kind object", parsed(R"({"summary":"object","truncated":true})"), true},
      {"a sign at depth 4", parsed(R"({"a":{"b":{"c":{"d":["[REDACTED]"]}}}})"), true},
      {"depth 4 without sign", parsed(R"({"a":{"b":{"c":{"d":["x"]}}}})"), false},
      {"a number", Json(1.5), false},
      {"null", Json(), false},
  };
  for (const auto& c : cases) {
    bool shows = false;
    ASSERT_TRUE(is_canonical_trace_summary_value(c.value, &shows)) << c.name;
    EXPECT_EQ(shows, c.shows) << c.name;
    EXPECT_EQ(json_value_shows_truncation(c.value), c.shows) << c.name;
    // The root summary check refuses exactly those that say they are whole.
    const std::string refused = c.shows ? "trace root input summary under-reports truncation" : "";
    EXPECT_EQ(check_failure({c.value, false}), refused) << c.name;
    EXPECT_EQ(check_failure({c.value, true}), "") << c.name;
  }
  // Random values, as they come and as summaries: where canonical, the signs json_value_shows_truncation finds.
  for (unsigned seed = 1; seed <= 150; ++seed) {
    RandomTraceValue random(seed);
    const Json input = random.root();
    for (const Json& value : {input, bounded_trace_io_summary(input).value}) {
      bool shows = false;
      if (is_canonical_trace_summary_value(value, &shows)) {
        EXPECT_EQ(shows, json_value_shows_truncation(value)) << "seed " << seed;
      }
    }
  }
}

// Bounding as it was done with a walk for each step: the redaction, then the size bound and the
// texts' UTF-8 apart, then json_value_shows_truncation on the result.
TraceIoSummary bounded_step_by_step(const Json& value) {
  bool changed = false;
  Json redacted = redact_trace_io_value(value, 0, std::nullopt, changed);
  if (!json::compact_json_size(redacted, MAX_TRACE_SUMMARY_BYTES) || !texts_are_utf8(redacted)) {
    const char* kind = value.is_object()    ? "object"
                       : value.is_array()   ? "array"
                       : value.is_string()  ? "string"
                       : value.is_boolean() ? "boolean"
                       : value.is_number()  ? "number"
                                            : "null";
    redacted = Json::object({{"summary", kind}, {"truncated", true}});
    changed = true;
  }
  const bool truncated = changed || json_value_shows_truncation(redacted);
  return TraceIoSummary{std::move(redacted), truncated};
}

// The signs of truncation are noted during the redaction and the size and UTF-8 checks made in one
// walk: the same value and flag as step by step, for every sign where it can stand (kept as it is,
// opened from arguments text, next to a change) and for text the size walk refuses.
TEST(TraceIoSummary, BoundingInOneWalkGivesWhatTheStepsGave) {
  Json binary = Json::object();
  binary["blob"] = Json::binary({1, 2, 3});
  binary["n"] = json::json_unsigned(1);
  Json bad_name = Json::object();
  bad_name[std::string("k\xc3")] = json::json_unsigned(1);
  Json bad_text = Json::object();
  bad_text["a"] = std::string("x\xff");
  Json long_names = Json::object();  // 120 members, each within every bound, together over the size bound
  for (int i = 0; i < 120; ++i) long_names[std::to_string(1000 + i) + std::string(1200, 'n')] = json::json_unsigned(1);
  const struct {
    const char* name;
    Json value;
    bool truncated;
  } cases[] = {
      {"plain", parsed(R"({"messages":[{"role":"user","content":"Hello"}],"n":1.5})"), false},
      {"the cut mark in a kept text", parsed(R"({"note":"17 chars total> later"})"), true},
      {"the cut mark in an array", parsed(R"([1,["x chars total>"]])"), true},
      {"the cut mark at the root", Json(" chars total>"), true},
      {"most of the cut mark", Json("17 chars total"), false},
      {"the cut mark in a name only", parsed(R"({"x chars total>":1})"), false},
      {"truncated true", parsed(R"({"truncated":true,"result":"ok"})"), true},
      {"truncated true deeper", parsed(R"({"a":[{"b":{"truncated":true}}]})"), true},
      {"truncated false", parsed(R"({"truncated":false})"), false},
      {"truncated as text", parsed(R"({"truncated":"true"})"), false},
      {"truncated as a number", parsed(R"({"truncated":1})"), false},
      {"Truncated capitalised", parsed(R"({"Truncated":true})"), false},
      {"truncated true in arguments text", parsed(R"({"arguments":"{\"truncated\":true}"})"), true},
      {"the cut mark in arguments text", parsed(R"({"args":"[\"9 chars total>\"]"})"), true},
      {"truncated true below the depth", parsed(R"({"a":{"b":{"c":{"d":{"truncated":true}}}}})"), true},
      {"truncated true beside a credential", parsed(R"({"api_key":"k","truncated":true})"), true},
      {"the cut mark beside a credential", parsed(R"({"token":"k","n":"3 chars total>"})"), true},
      {"a placeholder", Json("[REDACTED]"), true},
      {"a long kept text", Json(repeated("hello world ", MAX_REDACTED_STRING_CHARS / 12)), true},
      {"text that is not UTF-8", bad_text, true},
      {"a name that is not UTF-8", bad_name, true},
      {"a binary node", binary, false},
      {"over the size bound", Json(repeated("\u00e9", MAX_REDACTED_STRING_CHARS - 1)), true},
      {"over the size bound by its names", long_names, true},
      {"a number", Json(2.5), false},
      {"null", Json(), false},
  };
  for (const auto& c : cases) {
    const TraceIoSummary s = bounded_trace_io_summary(c.value);
    const TraceIoSummary expected = bounded_step_by_step(c.value);
    EXPECT_TRUE(json::json_equal(s.value, expected.value))
        << c.name << ": " << json::write_json(s.value).substr(0, 120);
    EXPECT_EQ(s.truncated, expected.truncated) << c.name;
    EXPECT_EQ(s.truncated, c.truncated) << c.name;
  }
  for (unsigned seed = 1; seed <= 300; ++seed) {
    RandomTraceValue random(seed);
    const Json input = random.root();
    const TraceIoSummary s = bounded_trace_io_summary(input);
    const TraceIoSummary expected = bounded_step_by_step(input);
    EXPECT_TRUE(json::json_equal(s.value, expected.value)) << "seed " << seed;
    EXPECT_EQ(s.truncated, expected.truncated) << "seed " << seed;
  }
}

}  // namespace trace_io_summary_test
}  // namespace wexo::telemetry
