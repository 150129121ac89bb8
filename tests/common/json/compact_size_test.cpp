// compact_json_size must agree with the writer byte for byte, and stop at its limit; the checked
// count must also tell the values whose text would not read back.
#include "common/json/compact_size.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "common/text/unicode.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

namespace wexo::json {
namespace compact_size_test {

TEST(JsonCompactSize, AgreesWithTheWriter) {
  const char* texts[] = {
      "null",
      "true",
      "false",
      "0",
      "18446744073709551615",
      "-9223372036854775808",
      "1.5",
      "-0.0",
      "1e21",
      "1.5e-7",
      R"("")",
      R"("a\"b\\c\n\t\b\f\r\u0001\u001f/\u007f")",
      "\"\\u00e9\\u4e2d\\ud83d\\ude00\"",
      "[]",
      "{}",
      "[1]",
      "[1,[2,[]],{}]",
      R"({"a":1})",
      R"({"a\n":{"b":[null,true]},"c":"x"})",
  };
  for (const char* text : texts) {
    const Json value = read_json(text).value();
    EXPECT_EQ(compact_json_size(value), write_json(value).size()) << text;
  }
  Json with_nonfinite = Json::array({json_float(1.0), Json(std::numeric_limits<double>::infinity())});
  EXPECT_EQ(compact_json_size(with_nonfinite), write_json(with_nonfinite).size());
}

// Strings are counted sixteen or eight bytes at a time: an escaped byte counts the same wherever
// it falls.
TEST(JsonCompactSize, EscapedBytesCountAtEveryPosition) {
  const std::vector<std::string> specials = {"\"", "\\", "\n", std::string(1, '\x01'), "\x7f", "\xc3\xa9"};
  for (const std::string& special : specials) {
    for (std::size_t length = 0; length <= 40; ++length) {
      for (std::size_t at = 0; at <= length; ++at) {
        const Json value(std::string(at, 'a') + special + std::string(length - at, 'b'));
        EXPECT_EQ(compact_json_size(value), write_json(value).size()) << write_json(value);
      }
    }
  }
}

Json random_value(std::mt19937& rng, int depth) {
  std::uniform_int_distribution<int> kind(0, depth > 3 ? 4 : 6);
  switch (kind(rng)) {
    case 0: return Json();
    case 1: return Json(rng() % 2 == 0);
    case 2: return json_unsigned(rng());
    case 3: return json_float(static_cast<double>(static_cast<int>(rng())) / 7.0);
    case 4: {
      std::string text;
      for (unsigned i = rng() % 12; i > 0; --i) text.push_back(static_cast<char>(rng() % 128));
      return Json(text);
    }
    case 5: {
      Json array = Json::array();
      for (unsigned i = rng() % 5; i > 0; --i) array.push_back(random_value(rng, depth + 1));
      return array;
    }
    default: {
      Json object = Json::object();
      for (unsigned i = rng() % 5; i > 0; --i)
        object["k" + std::to_string(rng() % 50) + "\t"] = random_value(rng, depth + 1);
      return object;
    }
  }
}

TEST(JsonCompactSize, AgreesWithTheWriterOnRandomValues) {
  std::mt19937 rng(20240611);
  for (int i = 0; i < 500; ++i) {
    const Json value = random_value(rng, 0);
    const std::size_t written = write_json(value).size();
    EXPECT_EQ(compact_json_size(value), written) << write_json(value);
    // The limit is inclusive; one byte less gives none.
    EXPECT_EQ(compact_json_size(value, written), written);
    if (written > 0) {
      EXPECT_EQ(compact_json_size(value, written - 1), std::nullopt);
    }
  }
}

// What the checked count must find, walked the plain way.
bool reads_back(const Json& value, std::size_t depth, std::size_t max_depth) {
  switch (value.type()) {
    case Json::value_t::string: return is_valid_utf8(value.get_ref<const std::string&>());
    case Json::value_t::array:
      if (depth >= max_depth) return false;
      for (const auto& element : value) {
        if (!reads_back(element, depth + 1, max_depth)) return false;
      }
      return true;
    case Json::value_t::object:
      if (depth >= max_depth) return false;
      for (const auto& [key, member] : value.items()) {
        if (!is_valid_utf8(key) || !reads_back(member, depth + 1, max_depth)) return false;
      }
      return true;
    case Json::value_t::binary:
    case Json::value_t::discarded: return false;
    default: return true;
  }
}

void expect_checked(const Json& value, std::size_t max_depth = 127) {
  const bool expected = reads_back(value, 0, max_depth);
  const auto unlimited = checked_compact_json_size(value, std::numeric_limits<std::size_t>::max(), max_depth);
  EXPECT_EQ(unlimited.writable, expected);
  if (!expected) {
    EXPECT_EQ(unlimited.size, std::nullopt);
    // Whatever the limit: past it, the walk still finds the fault.
    EXPECT_FALSE(checked_compact_json_size(value, 0, max_depth).writable);
    return;
  }
  const std::size_t written = write_json(value).size();
  EXPECT_EQ(unlimited.size, written);
  EXPECT_EQ(checked_compact_json_size(value, written, max_depth).size, written);
  const auto short_by_one = checked_compact_json_size(value, written - 1, max_depth);
  EXPECT_TRUE(short_by_one.writable);
  EXPECT_EQ(short_by_one.size, std::nullopt);
}

// Each faulty or multi-byte sequence at every offset of strings up to 24 bytes, after and before
// escaped bytes, in a value and in a key, and after the limit has been passed.
TEST(JsonCheckedCompactSize, FindsTextThatWouldNotReadBackAtEveryPosition) {
  const std::vector<std::string> pieces = {
      "\xc3\xa9",
      "\xe4\xb8\xad",
      "\xf0\x9f\x98\x80",  // well formed: 2, 3 and 4 bytes
      "\x80",
      "\xff",
      "\xc0\xaf",
      "\xed\xa0\x80",
      "\xf4\x90\x80\x80",  // lone, invalid, overlong, surrogate, too high
      "\xe4\xb8",
      "\n\xc3",
      "\"\xe4\xb8\xad\\",  // cut short; beside escapes
  };
  for (const std::string& piece : pieces) {
    for (std::size_t length = 0; length <= 40; ++length) {
      for (std::size_t at = 0; at <= length; ++at) {
        const std::string text = std::string(at, 'a') + piece + std::string(length - at, 'b');
        SCOPED_TRACE(::testing::PrintToString(text));
        expect_checked(Json(text));
        expect_checked(Json::object({{text, 1}}));
        expect_checked(Json::array({std::string(40, 'x'), text}));
      }
    }
  }
}

TEST(JsonCheckedCompactSize, DepthBinaryAndTheLimit) {
  for (std::size_t levels : {1u, 2u, 3u}) {
    Json nested = Json::array();
    for (std::size_t i = 1; i < levels; ++i) nested = Json::array({nested});
    expect_checked(nested, 2);  // two levels pass, three do not
    Json objects = Json::object();
    for (std::size_t i = 1; i < levels; ++i) objects = Json::object({{"k", objects}});
    expect_checked(objects, 2);
  }
  expect_checked(Json::binary({1, 2, 3}));
  expect_checked(Json::object({{"a", Json::binary({1})}}));
  std::mt19937 rng(20261219);
  for (int i = 0; i < 300; ++i) expect_checked(random_value(rng, 0));
  // A fault after the limit was passed is still found; before it, too.
  const Json late = Json::array({std::string(100, 'a'), std::string("\xff")});
  EXPECT_FALSE(checked_compact_json_size(late, 10, 127).writable);
  const Json large = Json::array({std::string(100, 'a'), "b"});
  const auto over = checked_compact_json_size(large, 10, 127);
  EXPECT_TRUE(over.writable);
  EXPECT_EQ(over.size, std::nullopt);
}

// A value read from text is always writable, and its compact text is never more than
// kMaxCompactGrowthOfReadText times the text: read_value_fits never answers yes for a limit the
// value does not pass.
TEST(JsonReadValueFits, NoValueReadFromTextOutgrowsTheBound) {
  const std::string deepest = std::string(127, '[') + std::string(127, ']');
  const std::string texts[] = {
      "-0",
      "1e9",
      "9e9",
      "1E15",
      "1e15",
      "1e16",
      "-1e15",
      "1e-5",
      "9e-5",
      "0e0",
      "0.1e1",
      "5e-324",
      "1.7976931348623157e308",
      "-2.2250738585072014e-308",
      "18446744073709551616",
      "-9223372036854775809",
      "[1e15,1e15,9e15]",
      R"({"a":1e9,"a":2})",
      R"( { "a" : [ 1 , 2 ] } )",
      R"("\u0041\/\u00e9\ud83d\ude00\n\u0001")",
      deepest,
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const Json value = read_json(text).value();
    const auto checked = checked_compact_json_size(value, std::numeric_limits<std::size_t>::max(), 127);
    ASSERT_TRUE(checked.writable);
    ASSERT_TRUE(checked.size.has_value());
    const std::size_t written = *checked.size;
    EXPECT_LE(written, kMaxCompactGrowthOfReadText * text.size());
    EXPECT_FALSE(read_value_fits(text.size(), written - 1, 127));
  }
  // The bound as a number: "1e9" is written in 12 bytes, so a limit of 11 cannot be trusted to
  // 3 bytes of text, while 24 can.
  EXPECT_FALSE(read_value_fits(3, 11, 127));
  EXPECT_TRUE(read_value_fits(3, 24, 127));
  EXPECT_FALSE(read_value_fits(4, 24, 127));
  // The reader's depth: 127 levels read and pass a depth of 127, not of 126; 128 do not read.
  EXPECT_FALSE(checked_compact_json_size(read_json(deepest).value(), 1000, 126).writable);
  EXPECT_FALSE(read_value_fits(1, 1000, 126));
  EXPECT_TRUE(read_value_fits(1, 1000, 127));
  EXPECT_FALSE(read_json(std::string(128, '[') + std::string(128, ']')).has_value());
}

}  // namespace compact_size_test
}  // namespace wexo::json
