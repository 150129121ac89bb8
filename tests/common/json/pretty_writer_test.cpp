/*
 * Checks the indented JSON writer by reading small texts and comparing the output exactly,
 * covering nesting, empty containers and number forms.
 */
#include "common/json/pretty_writer.hpp"
#include "common/json/reader.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wexo::json {
namespace pretty_writer_test {

TEST(JsonPrettyWriter, IndentsByTwoSpacesWithKeysInByteOrder) {
  // Empty containers stay on one line. `B` precedes `x` because capitals have lower byte values,
  // and `-0` comes back as `-0.0`, since an integer could not keep the sign.
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {R"({"b":[1,2],"a":{},"c":[]})", "{\n  \"a\": {},\n  \"b\": [\n    1,\n    2\n  ],\n  \"c\": []\n}"},
      {R"([])", "[]"},
      {R"("é\n")", "\"é\\n\""},
      {R"({"x":{"y":[{"z":2.0}]},"B":-0})",
       "{\n  \"B\": -0.0,\n  \"x\": {\n    \"y\": [\n      {\n        \"z\": 2.0\n      }\n    ]\n  }\n}"},
      {R"([null,true,1e21,18446744073709551615])", "[\n  null,\n  true,\n  1e21,\n  18446744073709551615\n]"},
  };
  for (const auto& c : cases) {
    auto value = read_json(c.input);
    ASSERT_TRUE(value.has_value()) << c.input;
    EXPECT_EQ(write_json_pretty(*value), c.expected) << c.input;
  }
}

}  // namespace pretty_writer_test
}  // namespace wexo::json
