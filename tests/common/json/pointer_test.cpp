// JSON pointer lookups.

#include <gtest/gtest.h>

#include "common/json/pointer.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"

namespace wexo::json {
namespace pointer_test {

TEST(JsonPointer, FindsMembersAndElementsOrNothing) {
  // The keys are chosen to need care: one holds a slash, one a tilde, one is empty, and two inside
  // `o` look like array indexes.
  const Json doc = read_json(R"({"choices":[{"message":{"content":"hi"}},7],"a/b":1,"m~n":2,"":3,
                                 "o":{"0":"zero","01":"one"}})")
                       .value();
  // The first case holds a string_view into this string, so it must outlive the table.
  const std::string whole = write_json(doc);
  struct Case {
    std::string_view pointer;
    std::optional<std::string_view> found;  // the value written as JSON; none: leads nowhere
  };
  // In a pointer `~1` stands for a slash and `~0` for a tilde. `01` is no array index because of
  // its leading zero, yet it is an ordinary key in `o`. The very long index must lead nowhere
  // instead of wrapping round to a small one.
  const Case cases[] = {
      {"", whole},
      {"/choices/0/message/content", R"("hi")"},
      {"/choices/1", "7"},
      {"/choices/2", std::nullopt},
      {"/choices/01", std::nullopt},
      {"/choices/-", std::nullopt},
      {"/choices/+1", std::nullopt},
      {"/choices/99999999999999999999999", std::nullopt},
      {"/choices/1/x", std::nullopt},
      {"/a~1b", "1"},
      {"/m~0n", "2"},
      {"/m~2n", std::nullopt},
      {"/", "3"},
      {"/o/0", R"("zero")"},
      {"/o/01", R"("one")"},
      {"choices", std::nullopt},
      {"/missing", std::nullopt},
  };
  for (const Case& c : cases) {
    const Json* found = find_pointer(doc, c.pointer);
    if (!c.found) {
      EXPECT_EQ(found, nullptr) << c.pointer;
    } else {
      // Stops the test here, since the next line dereferences the pointer.
      ASSERT_NE(found, nullptr) << c.pointer;
      EXPECT_EQ(write_json(*found), *c.found) << c.pointer;
    }
  }
}

}  // namespace pointer_test
}  // namespace wexo::json
