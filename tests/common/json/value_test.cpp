/*
 * Checks comparison and construction of Json values where the number kind matters. The reader
 * stores non-negative integers as unsigned, while nlohmann stores a plain int as signed, so values
 * built in code can differ in kind from values read from text. The tests pin down which
 * differences json_equal ignores, and how the helpers and normalize_numbers give built values the
 * reader's kinds.
 */
#include "common/json/value.hpp"
#include "common/json/member.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"

#include <gtest/gtest.h>

namespace wexo::json {
namespace value_test {

// The result is unwrapped without a check, so the text must be valid JSON.
Json parse(std::string_view text) { return read_json(text).value(); }

TEST(JsonValue, EqualityTellsNumberKindsApart) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // An integer never equals a float, even of the same amount: "0" differs from "-0" because the
  // latter is read as a float. Spelling does not count, so 1.5 equals 15e-1. Key order in objects
  // is ignored, element order in arrays is not.
  const Case cases[] = {
      {"1", "1.0", false},
      {"0", "-0", false},
      {"0", "0.0", false},
      {"-0", "0.0", true},  // doubles compare by value
      {"1", "1", true},
      {"-1", "-1", true},
      {"1.5", "15e-1", true},
      {"\"a\"", "\"a\"", true},
      {"\"a\"", "\"b\"", false},
      {"null", "false", false},
      {"[1,2]", "[1,2]", true},
      {"[1,2]", "[2,1]", false},
      {"[1]", "[1,1]", false},
      {R"({"a":1,"b":[1.0]})", R"({"b":[1.0],"a":1})", true},
      {R"({"a":1})", R"({"a":1.0})", false},
      {R"({"a":1})", R"({"b":1})", false},
      {R"({"a":1})", R"({"a":1,"b":2})", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_equal(parse(c.a), parse(c.b)), c.equal) << c.a << " vs " << c.b;
    // Asked both ways round, since a comparison that only looked up the left side's keys would
    // call {"a":1} equal to {"a":1,"b":2}.
    EXPECT_EQ(json_equal(parse(c.b), parse(c.a)), c.equal) << c.b << " vs " << c.a;
  }
}

TEST(JsonValue, IntegersBuiltInCodeHaveTheReaderKind) {
  EXPECT_TRUE(json_integer(5).is_number_unsigned());
  EXPECT_TRUE(json_integer(0).is_number_unsigned());
  EXPECT_TRUE(json_integer(-5).is_number_integer());
  EXPECT_TRUE(json_unsigned(5).is_number_unsigned());
  EXPECT_TRUE(json_float(1.0).is_number_float());
  // JSON has no way to write infinity, so the helper gives null.
  EXPECT_TRUE(json_float(std::numeric_limits<double>::infinity()).is_null());
  // Built with nlohmann's own constructor (signed) it still equals the value read from text.
  EXPECT_TRUE(json_equal(Json(5), parse("5")));
  EXPECT_FALSE(json_equal(Json(5), parse("5.0")));

  Json tree = Json::object();
  tree["a"] = 1;
  // The plain ints start out signed at three depths. Normalizing must reach into arrays and
  // objects, and leave -1 signed because unsigned cannot hold it.
  tree["b"] = Json::array({-1, 2, Json::object({{"c", 3}})});
  normalize_numbers(tree);
  EXPECT_TRUE(tree["a"].is_number_unsigned());
  EXPECT_TRUE(tree["b"][0].is_number_integer());
  EXPECT_TRUE(tree["b"][1].is_number_unsigned());
  EXPECT_TRUE(tree["b"][2]["c"].is_number_unsigned());
}

TEST(JsonValue, AppendedMembersMakeTheObjectIndexingMakes) {
  Json indexed = Json::object();
  indexed["capabilityId"] = "c";
  indexed["profileId"] = "p";
  indexed["profileVersionId"] = json_unsigned(2);
  indexed["version"] = Json::array({1});
  Json appended = Json::object();
  append_member(appended, "capabilityId", "c");
  append_member(appended, "profileId", "p");
  append_member(appended, "profileVersionId", json_unsigned(2));
  // The returned reference is to the member inside the object, so the array can be filled after it
  // is added. It gets an unsigned 1 where the indexed object has a signed one, which json_equal
  // accepts.
  Json& last = append_member(appended, "version", Json::array());
  last.push_back(json_unsigned(1));
  EXPECT_TRUE(json_equal(appended, indexed));
  EXPECT_EQ(write_json(appended), R"({"capabilityId":"c","profileId":"p","profileVersionId":2,"version":[1]})");

  // Out of order, a key still lands in its place; a key already there keeps its value.
  append_member(appended, "a", nullptr);
  append_member(appended, "profileId", "again");
  EXPECT_EQ(write_json(appended),
            R"({"a":null,"capabilityId":"c","profileId":"p","profileVersionId":2,"version":[1]})");
}

}  // namespace value_test
}  // namespace wexo::json
