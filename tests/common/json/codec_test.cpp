// Request bodies: syntax (400) against data (422) failures, paths, enumeration words, tagged variants.
#include "common/json/codec.hpp"
#include "common/json/reader.hpp"
#include "tests/common/json/json_test_records.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wexo::json {
namespace codec_test {

using namespace testing;

const std::string kUuid = "67e55044-10b1-426f-9247-bb680e5fe0c8";

struct Outcome {
  int status = 0;  // 0 when the body decoded
  std::string detail;
};

template <class T>
Outcome body(std::string_view text) {
  auto r = decode_record<T>(text);
  if (r) return {};
  return {r.error().is_syntax() ? 400 : 422, r.error().detail()};
}

std::string col(std::size_t column) { return " at line 1 column " + std::to_string(column); }

TEST(JsonCodecApi, ArrayFormFailuresAreClassified) {
  EXPECT_EQ(body<SetProfileRollout>("[[],1]").status, 400);
  EXPECT_EQ(body<SetProfileRollout>("[[],1]").detail, "trailing characters" + col(5));
  EXPECT_EQ(body<SetProfileRollout>("[[]]").status, 0);
  EXPECT_EQ(body<SetProfileRollout>("[]").status, 422);
  EXPECT_EQ(body<SetProfileRollout>("[]").detail,
            "invalid length 0, expected struct SetProfileRollout with 1 element" + col(2));
  // An element that fails is reported under its position.
  EXPECT_EQ(body<SetProfileRollout>("[[[\"" + kUuid + "\",\"x\"]]]").detail,
            "[0][0][1]: invalid type: string \"x\", expected u32" + col(45));
}

TEST(JsonCodecApi, TextsFromTheInputAreCutInMessagesAndPaths) {
  const std::string key(100000, 'w');
  const std::string cut = std::string(128, 'w') + "...";
  const std::string unknown = R"({"allocations":[{")" + key + R"(":1}]})";
  EXPECT_EQ(body<SetProfileRollout>(unknown).detail, "allocations[0]." + cut + ": unknown field `" + cut +
                                                         "`, expected `versionId` or `weightBps`" +
                                                         col(unknown.size() - 5));
  const std::string value = "[[[\"" + kUuid + "\",\"" + key + "\"]]]";
  EXPECT_EQ(body<SetProfileRollout>(value).detail,
            "[0][0][1]: invalid type: string \"" + cut + "\", expected u32" + col(value.size() - 3));
}

TEST(JsonCodecApi, PathsOfNestedFailures) {
  const std::string prefix = R"({"allocations":[{"versionId":")" + kUuid + R"(",)";
  const std::string wrong_weight = prefix + R"("weightBps":-1}]})";
  auto outcome = body<SetProfileRollout>(wrong_weight);
  EXPECT_EQ(outcome.status, 422);
  EXPECT_EQ(outcome.detail,
            "allocations[0].weightBps: invalid value: integer `-1`, expected u32" + col(wrong_weight.rfind("-1") + 2));
  EXPECT_EQ(body<SetProfileRollout>(prefix + R"("weightBps":1.0}]})").detail,
            "allocations[0].weightBps: invalid type: floating point `1.0`, expected u32" + col(prefix.size() + 15));
  EXPECT_EQ(body<SetProfileRollout>(prefix + R"("weight":1}]})").detail,
            "allocations[0].weight: unknown field `weight`, expected `versionId` or `weightBps`" +
                col(prefix.size() + 8));
  EXPECT_EQ(body<SetProfileRollout>(prefix + R"("weightBps":1},{}]})").detail,
            "allocations[1]: missing field `versionId`" + col(prefix.size() + 17));
  EXPECT_EQ(body<SetProfileRollout>(prefix + R"("weightBps":1,"weightBps":2}]})").detail,
            "allocations[0]: duplicate field `weightBps`" + col(prefix.size() + 25));
  // Failures of the top-level record itself have no path.
  EXPECT_EQ(body<SetProfileRollout>(R"({"allocations":[],"allocations":[]})").detail,
            "duplicate field `allocations`" + col(31));
  EXPECT_EQ(body<SetProfileRollout>("{}").detail, "missing field `allocations`" + col(2));
  EXPECT_EQ(body<SetProfileRollout>("5").detail,
            "invalid type: integer `5`, expected struct SetProfileRollout" + col(1));
  EXPECT_EQ(body<SetProfileRollout>(R"({"allocations":[]} {)").detail, "trailing characters" + col(20));
  // Syntax failures keep the path where they happen.
  auto syntax = body<SetProfileRollout>(R"({"allocations":[{"versionId":tru}]})");
  EXPECT_EQ(syntax.status, 400);
  EXPECT_EQ(syntax.detail, "allocations[0].versionId: expected ident" + col(33));
  EXPECT_EQ(body<SetProfileRollout>(prefix + "}]}").detail,
            "allocations[0].?: trailing comma" + col(prefix.size() + 1));
  EXPECT_EQ(body<SetProfileRollout>(R"({"allocations":[],})").detail, "trailing comma" + col(19));
  EXPECT_EQ(body<SetProfileRollout>("").detail, "EOF while parsing a value" + col(0));
  EXPECT_EQ(body<SetProfileRollout>("").status, 400);
}

TEST(JsonCodecApi, EnumerationWords) {
  const std::string prefix = R"({"name":"k","agentScope":{"mode":"all"},"status":)";
  struct Case {
    std::string status_value;
    int status;
    std::string detail;
  };
  const std::size_t at = prefix.size();
  const Case cases[] = {
      {R"("completed")", 0, ""},
      {R"({"completed":null})", 0, ""},
      {R"( { "error" : null } )", 0, ""},
      {"null", 0, ""},
      {R"("Completed")", 422,
       "status: unknown variant `Completed`, expected one of `completed`, `cancelled`, `error`" + col(at + 11)},
      {R"({"Completed":null})", 422,
       "status: unknown variant `Completed`, expected one of `completed`, `cancelled`, `error`" + col(at + 12)},
      {"5", 400, "status: expected value" + col(at + 1)},
      {"true", 400, "status: expected value" + col(at + 1)},
      {"[]", 400, "status: expected value" + col(at + 1)},
      {R"({"completed":1})", 422, "status.completed: invalid type: integer `1`, expected unit" + col(at + 14)},
      {R"({"completed":null,"error":null})", 400, "status: expected value" + col(at + 17)},
      {"{}", 400, "status: expected value" + col(at + 2)},
      {R"({5:null})", 422, "status: invalid type: integer `5`, expected variant identifier" + col(at + 2)},
      {R"({"completed":null)", 400, "EOF while parsing an object" + col(at + 18)},
  };
  for (const auto& c : cases) {
    const std::string text = prefix + c.status_value + "}";
    auto outcome = body<CreateApiKey>(text);
    EXPECT_EQ(outcome.status, c.status) << text;
    EXPECT_EQ(outcome.detail, c.detail) << text;
  }
  auto decoded = decode_record<CreateApiKey>(prefix + R"({"error":null}})");
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->status, TerminalStatus::error);
}

TEST(JsonCodecApi, EnumerationsFromValues) {
  struct Case {
    const char* status_value;
    const char* message;
  };
  const Case cases[] = {
      {R"({"completed":1})", "invalid type: integer `1`, expected unit"},
      {R"({"completed":{}})", "invalid type: map, expected unit"},
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"completed":null,"error":null})", "invalid value: map, expected map with a single key"},
      {"5", "invalid type: integer `5`, expected string or map"},
      {"[]", "invalid type: sequence, expected string or map"},
      {R"("x")", "unknown variant `x`, expected one of `completed`, `cancelled`, `error`"},
  };
  for (const auto& c : cases) {
    const std::string text = std::string(R"({"name":"k","agentScope":{"mode":"all"},"status":)") + c.status_value + "}";
    auto r = decode_record_from_value<CreateApiKey>(read_json(text).value());
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().message, c.message) << text;
    EXPECT_FALSE(r.error().has_position());
  }
}

TEST(JsonCodecApi, InternallyTaggedVariants) {
  const std::string prefix = R"({"name":"k","agentScope":)";
  auto decode = [&](const std::string& scope) { return decode_record<CreateApiKey>(prefix + scope + "}"); };

  auto all = decode(R"({"mode":"all","anything":[1,{"x":2}]})");
  ASSERT_TRUE(all.has_value()) << all.error().detail();
  EXPECT_EQ(all->agentScope.index(), 0u);

  auto selected = decode(R"({"profileIds":[")" + kUuid + R"("],"mode":"selected"})");
  ASSERT_TRUE(selected.has_value()) << selected.error().detail();
  ASSERT_EQ(selected->agentScope.index(), 1u);
  EXPECT_EQ(std::get<SelectedAgents>(selected->agentScope).profileIds.at(0).text, kUuid);
  EXPECT_EQ(encode_record(*selected),
            R"({"name":"k","agentScope":{"mode":"selected","profileIds":[")" + kUuid + R"("]}})");

  struct Case {
    std::string scope;
    int status;
    std::string detail;  // without the position when `end` is 0
    std::size_t column;
  };
  const std::size_t at = prefix.size();
  const std::string bad_second = R"({"mode":"selected","profileIds":[")" + kUuid + R"(","bad"]})";
  const Case cases[] = {
      // Failures of the variant's own members: at the tagged object, its end as the position.
      {bad_second, 422, "agentScope: UUID parsing failed: invalid length: found 3", at + bad_second.size()},
      {R"({"mode":"selected","extra":1,"profileIds":[]})", 422,
       "agentScope: unknown field `extra`, expected `profileIds`", at + 45},
      {R"({"mode":"selected"})", 422, "agentScope: missing field `profileIds`", at + 19},
      {R"({"mode":"selected","profileIds":[],"profileIds":[]})", 422, "agentScope: duplicate field `profileIds`",
       at + 51},
      // The tag itself.
      {R"({"x":1})", 422, "agentScope: missing field `mode`", at + 7},
      {R"({"mode":"all","mode":"all"})", 422, "agentScope: duplicate field `mode`", at + 20},
      {R"({"mode":"some"})", 422, "agentScope.mode: unknown variant `some`, expected `all` or `selected`", at + 14},
      {R"({"mode":1})", 422, "agentScope.mode: invalid type: integer `1`, expected variant identifier", at + 9},
      {"5", 422, "agentScope: invalid type: integer `5`, expected internally tagged enum ApiKeyAgentScope", at + 1},
      // Syntax failures where they stand.
      {R"({"mode":"all","x":[1,}})", 400, "agentScope.x[1]: expected value", at + 22},
  };
  for (const auto& c : cases) {
    auto outcome = body<CreateApiKey>(prefix + c.scope + "}");
    EXPECT_EQ(outcome.status, c.status) << c.scope;
    EXPECT_EQ(outcome.detail, c.detail + col(c.column)) << c.scope;
  }

  // From a value: the same messages, no position.
  auto from_value = decode_record_from_value<CreateApiKey>(read_json(prefix + bad_second + "}").value());
  ASSERT_FALSE(from_value.has_value());
  EXPECT_EQ(from_value.error().detail(), "agentScope: UUID parsing failed: invalid length: found 3");
  auto unknown = decode_record_from_value<CreateApiKey>(read_json(prefix + R"({"mode":"some"}})").value());
  EXPECT_EQ(unknown.error().detail(), "agentScope.mode: unknown variant `some`, expected `all` or `selected`");
}

// The tag first, as the encoders write it: the same outcomes as anywhere else in the object,
// a failure after the tag is still reported under the rules of the tagged object (the whole
// object's syntax first, then a repeated tag, then the alternative's members at the object's end).
TEST(JsonCodecApi, InternallyTaggedVariantsWithTheTagFirst) {
  const std::string prefix = R"({"name":"k","agentScope":)";
  const std::size_t at = prefix.size();
  const std::string uuid = "\"" + kUuid + "\"";
  const std::string deep = std::string(130, '[') + std::string(130, ']');
  std::string too_deep;
  for (int i = 0; i < 125; ++i) too_deep += "[0]";
  too_deep += ": recursion limit exceeded";
  struct Case {
    std::string scope;
    int status;
    std::string detail;  // followed by the position of `column`
    std::size_t column;
  };
  const Case cases[] = {
      {R"({"mode":"selected","profileIds":["bad"]})", 422, "agentScope: UUID parsing failed: invalid length: found 3",
       at + 40},
      // The syntax of the whole object before the member that does not read.
      {R"({"mode":"selected","profileIds":["bad"],"x":[1,]})", 400, "agentScope.x: trailing comma", at + 48},
      {R"({"mode":"selected","extra":)" + deep + R"(,"profileIds":[]})", 400, "agentScope.extra" + too_deep, at + 153},
      // Members skipped by the alternative are checked as well.
      {R"({"mode":"all","x":)" + deep + "}", 400, "agentScope.x" + too_deep, at + 144},
      // A repeated tag, even after a member that does not read, and whatever it holds.
      {R"({"mode":"selected","profileIds":["bad"],"mode":"selected"})", 422, "agentScope: duplicate field `mode`",
       at + 46},
      {R"({"mode":"selected","profileIds":[],"mode":"all"})", 422, "agentScope: duplicate field `mode`", at + 41},
      {R"({"mode":"selected","profileIds":[],"mode":1})", 422, "agentScope: duplicate field `mode`", at + 41},
      // The alternative's own members, reported at the object's end.
      {R"({"mode":"selected","profileIds":[],"profileIds":[1]})", 422, "agentScope: duplicate field `profileIds`",
       at + 52},
      {R"({"mode":"selected","profileIds":[],"extra":1})", 422,
       "agentScope: unknown field `extra`, expected `profileIds`", at + 45},
      {R"({"mode":"selected"})", 422, "agentScope: missing field `profileIds`", at + 19},
      {R"({"mode":"some","profileIds":[]})", 422,
       "agentScope.mode: unknown variant `some`, expected `all` or `selected`", at + 14},
      {R"({"mode":"selected","profileIds":[]]})", 400, "agentScope.?: expected `,` or `}`", at + 35},
      {R"({"mode":"selected","profileIds":[])", 400, "EOF while parsing an object", at + 35},
  };
  for (const auto& c : cases) {
    auto outcome = body<CreateApiKey>(prefix + c.scope + "}");
    EXPECT_EQ(outcome.status, c.status) << c.scope;
    EXPECT_EQ(outcome.detail, c.detail + col(c.column)) << c.scope;
  }

  const char* accepted[] = {R"({"mode":"all"})", R"({"mode":"all","x":[1,{"y":2}]})",
                            R"({"mode":"sel\u0065cted","profileIds":[]})"};
  for (const char* scope : accepted) EXPECT_EQ(body<CreateApiKey>(prefix + scope + "}").status, 0) << scope;
  auto selected = decode_record<CreateApiKey>(prefix + R"({"mode":"selected","profileIds":[)" + uuid + "]}}");
  ASSERT_TRUE(selected.has_value()) << selected.error().detail();
  ASSERT_EQ(selected->agentScope.index(), 1u);
  EXPECT_EQ(std::get<SelectedAgents>(selected->agentScope).profileIds.at(0).text, kUuid);
}

TEST(JsonCodecApi, InternallyTaggedVariantsInArrayForm) {
  const std::string prefix = R"({"name":"k","agentScope":)";
  const std::string selected_text = prefix + R"(["selected",[")" + kUuid + R"("]]})";
  auto selected = decode_record<CreateApiKey>(selected_text);
  ASSERT_TRUE(selected.has_value()) << selected.error().detail();
  ASSERT_EQ(selected->agentScope.index(), 1u);
  EXPECT_EQ(std::get<SelectedAgents>(selected->agentScope).profileIds.at(0).text, kUuid);
  // Never written in the array form.
  EXPECT_EQ(encode_record(*selected),
            R"({"name":"k","agentScope":{"mode":"selected","profileIds":[")" + kUuid + R"("]}})");
  auto all = decode_record_from_value<CreateApiKey>(read_json(prefix + R"(["all"]})").value());
  ASSERT_TRUE(all.has_value()) << all.error().detail();
  EXPECT_EQ(all->agentScope.index(), 0u);

  struct Case {
    std::string scope;
    std::string detail;  // from a value: no position
  };
  const Case cases[] = {
      {"[]", "agentScope: missing field `mode`"},
      {R"(["some"])", "agentScope[0]: unknown variant `some`, expected `all` or `selected`"},
      {"[1]", "agentScope[0]: invalid type: integer `1`, expected variant identifier"},
      {R"(["selected"])", "agentScope: invalid length 0, expected struct SelectedAgents with 1 element"},
      {R"(["selected",[],1])", "agentScope: invalid length 2, expected 1 element in sequence"},
      {R"(["selected",["x"]])", "agentScope: UUID parsing failed: invalid length: found 1"},
  };
  for (const auto& c : cases) {
    const std::string text = prefix + c.scope + "}";
    auto from_value = decode_record_from_value<CreateApiKey>(read_json(text).value());
    ASSERT_FALSE(from_value.has_value()) << text;
    EXPECT_EQ(from_value.error().detail(), c.detail) << text;
    // From text: the same message, with a position.
    auto from_text = decode_record<CreateApiKey>(text);
    ASSERT_FALSE(from_text.has_value()) << text;
    EXPECT_EQ(from_text.error().detail().substr(0, c.detail.size()), c.detail) << text;
    EXPECT_TRUE(from_text.error().has_position()) << text;
  }
}

TEST(JsonCodecApi, TextAndValueModesDifferOnRepeatsAndExtraElements) {
  const std::string repeated = R"({"allocations":[],"allocations":[{"versionId":")" + kUuid + R"(","weightBps":1}]})";
  EXPECT_EQ(body<SetProfileRollout>(repeated).status, 422);
  auto from_value = decode_record_from_value<SetProfileRollout>(read_json(repeated).value());
  ASSERT_TRUE(from_value.has_value());
  EXPECT_EQ(from_value->allocations.size(), 1u);

  auto extra = decode_record_from_value<SetProfileRollout>(read_json("[[],1]").value());
  ASSERT_FALSE(extra.has_value());
  EXPECT_EQ(extra.error().message, "invalid length 2, expected fewer elements in array");
  EXPECT_EQ(extra.error().kind, JsonErrorKind::data);
}

TEST(JsonCodecContent, BufferedContentRules) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {R"(["error",10])", "invalid length 2, expected struct RuntimeTelemetryTerminal with 4 elements"},
      {R"(["error",10,20,null,1])", "invalid length 5, expected 4 elements in sequence"},
      {R"({"status":{"completed":1},"durationMs":1,"endedAtMs":2})", "invalid type: integer `1`, expected unit"},
      {R"({"status":{},"durationMs":1,"endedAtMs":2})", "invalid value: map, expected map with a single key"},
      {R"({"status":{"completed":null,"completed":null},"durationMs":1,"endedAtMs":2})",
       "invalid value: map, expected map with a single key"},
      {R"({"status":0,"durationMs":1,"endedAtMs":2})", "invalid type: integer `0`, expected string or map"},
      {R"({"status":"Completed","durationMs":1,"endedAtMs":2})",
       "unknown variant `Completed`, expected one of `completed`, `cancelled`, `error`"},
      {R"({"status":"error","durationMs":1,"durationMs":1,"endedAtMs":2})", "duplicate field `durationMs`"},
      {R"({"status":"error","durationMs":1,"endedAtMs":2,"error":5})", "invalid type: integer `5`, expected a string"},
      {R"({"status":"error","durationMs":1})", "missing field `endedAtMs`"},
      {R"({"status":"error","durationMs":1,"endedAtMs":2,"x":1})",
       "unknown field `x`, expected one of `status`, `durationMs`, `endedAtMs`, `error`"},
  };
  for (const auto& c : cases) {
    auto r = decode_record_from_content<RuntimeTelemetryTerminal>(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
    EXPECT_FALSE(r.error().has_position()) << c.text;
  }
  const char* accepted[] = {
      R"(["error",10,20])",
      R"({"status":{"completed":{}},"durationMs":1,"endedAtMs":2})",
      R"({"status":{"completed":null},"durationMs":1,"endedAtMs":2,"error":null})",
  };
  for (const char* text : accepted) {
    auto r = decode_record_from_content<RuntimeTelemetryTerminal>(text);
    EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().text());
  }
  auto terminal = decode_record_from_content<RuntimeTelemetryTerminal>(R"(["error",10,20])");
  EXPECT_EQ(terminal->status, TerminalStatus::error);
  EXPECT_EQ(terminal->endedAtMs, 20u);
  // The syntax of the whole text is checked first, with its position.
  auto syntax = decode_record_from_content<RuntimeTelemetryTerminal>(R"({"status":5,"durationMs":})");
  ASSERT_FALSE(syntax.has_value());
  EXPECT_EQ(syntax.error().text(), "expected value at line 1 column 26");
}

}  // namespace codec_test
}  // namespace wexo::json
