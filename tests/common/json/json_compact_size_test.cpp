// compact_json_size must agree with the writer byte for byte, and stop at its limit.
#include "common/json/compact_size.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

namespace wexo::json {
namespace json_compact_size_test {

TEST(JsonCompactSize, AgreesWithTheWriter) {
  const char* texts[] = {
      "null", "true", "false", "0", "18446744073709551615", "-9223372036854775808", "1.5", "-0.0", "1e21",
      "1.5e-7", R"("")", R"("a\"b\\c\n\t\b\f\r\u0001\u001f/\u007f")", "\"\\u00e9\\u4e2d\\ud83d\\ude00\"",
      "[]", "{}", "[1]", "[1,[2,[]],{}]", R"({"a":1})", R"({"a\n":{"b":[null,true]},"c":"x"})",
  };
  for (const char* text : texts) {
    const Json value = read_json(text).value();
    EXPECT_EQ(compact_json_size(value), write_json(value).size()) << text;
  }
  // JSON text has no spelling for infinity, so this value has to be built in code.
  Json with_nonfinite = Json::array({json_float(1.0), Json(std::numeric_limits<double>::infinity())});
  EXPECT_EQ(compact_json_size(with_nonfinite), write_json(with_nonfinite).size());
}

// Strings are counted eight bytes at a time: an escaped byte counts the same wherever it falls.
TEST(JsonCompactSize, EscapedBytesCountAtEveryPosition) {
  const std::vector<std::string> specials = {"\"", "\\", "\n", std::string(1, '\x01'), "\x7f", "\xc3\xa9"};
  for (const std::string& special : specials) {
    // Up to 24 plain bytes plus the special one fill three blocks of eight and spill into a
    // fourth. The two-byte character also straddles a block edge, for example at position 7, where
    // it takes bytes 7 and 8.
    for (std::size_t length = 0; length <= 24; ++length) {
      for (std::size_t at = 0; at <= length; ++at) {
        const Json value(std::string(at, 'a') + special + std::string(length - at, 'b'));
        EXPECT_EQ(compact_json_size(value), write_json(value).size()) << write_json(value);
      }
    }
  }
}

Json random_value(std::mt19937& rng, int depth) {
  // Past depth 3 the range stops at 4, which leaves out arrays and objects, so the recursion ends
  // at depth 4 at the latest.
  std::uniform_int_distribution<int> kind(0, depth > 3 ? 4 : 6);
  switch (kind(rng)) {
    case 0: return Json();
    case 1: return Json(rng() % 2 == 0);
    case 2: return json_unsigned(rng());
    case 3: return json_float(static_cast<double>(static_cast<int>(rng())) / 7.0);
    case 4: {
      std::string text;
      // Bytes stay below 128, so the text is valid UTF-8 while still including quotes, backslashes
      // and control characters.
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
      // The tab makes each key need an escape too. A number drawn twice overwrites its member, so
      // the object may end up smaller than the count drawn.
      for (unsigned i = rng() % 5; i > 0; --i) object["k" + std::to_string(rng() % 50) + "\t"] = random_value(rng, depth + 1);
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
    // Without this guard a size of 0 would wrap to the largest std::size_t and act as no real
    // limit.
    if (written > 0) {
      EXPECT_EQ(compact_json_size(value, written - 1), std::nullopt);
    }
  }
}

}  // namespace json_compact_size_test
}  // namespace wexo::json
