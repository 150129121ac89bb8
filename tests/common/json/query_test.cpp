/*
 * Tests the way from a request target to a typed record: the query part is cut off, split into
 * decoded name and value pairs, and each value is converted to the type of its member. The records
 * come from the shared test header, and their traits decide whether unknown names are skipped or
 * refused. Failures are checked either as the bare detail or as the 400 rejection built from it.
 */
#include "common/json/query.hpp"
#include "common/json/rejection.hpp"
#include "tests/common/json/json_test_records.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wexo::json {
namespace query_test {

using namespace testing;

TEST(JsonQuery, SplitsAndDecodesPairs) {
  // The query part is returned still encoded; decoding it here would let an encoded `&` or `=` be
  // taken for a separator later.
  EXPECT_EQ(query_of_target("/v1/rpc?token=a%2Bb&x"), "token=a%2Bb&x");
  EXPECT_EQ(query_of_target("/v1/rpc"), "");
  EXPECT_EQ(query_of_target("/v1/rpc?"), "");
  // Splitting comes before decoding, so `e%3Df` stays one value, `e=f`. The empty pieces at `&&`
  // and at the end vanish, `b` has an empty value, the malformed `%zz%4` is kept as written, and
  // the byte FF, which is not UTF-8, becomes the replacement character.
  const QueryPairs expected = {{"a", "1"}, {"b", ""}, {"c d", "e=f"}, {"\xc3\xa9", "%zz%4"}, {"bad", "\xEF\xBF\xBD"}};
  EXPECT_EQ(parse_query("a=1&&b&c+d=e%3Df&%C3%A9=%zz%4&bad=%FF&"), expected);
}

TEST(JsonQuery, TokenValues) {
  struct Case {
    const char* target;
    std::optional<std::string> token;
  };
  // A literal plus needs `%2B`, since a bare `+` means a space. A token without a value is present
  // but empty, which differs from no token at all.
  const Case cases[] = {
      {"/x?token=a%2Bb", "a+b"}, {"/x?token=a+b", "a b"},          {"/x?token=", ""},
      {"/x?token", ""},          {"/x?other=1&token=t&more", "t"}, {"/x", std::nullopt},
  };
  for (const auto& c : cases) {
    auto q = decode_query<SocketTokenQuery>(query_of_target(c.target));
    ASSERT_TRUE(q.has_value()) << c.target << ": " << q.error().detail();
    EXPECT_EQ(q->token, c.token) << c.target;
  }
  // A repeated name is refused instead of letting the first or last value win.
  auto twice = decode_query<SocketTokenQuery>("token=a&token=b");
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(query_rejection(twice.error()).text, "Failed to deserialize query string: duplicate field `token`");
}

TEST(JsonQuery, FailuresAndTheirTexts) {
  struct Case {
    const char* query;
    const char* text;
  };
  // `limit=+` decodes to a single space, so it is an invalid digit and not an empty string. A
  // minus sign is an invalid digit too, because the type is unsigned.
  const Case cases[] = {
      {"limit=", "Failed to deserialize query string: limit: cannot parse integer from empty string"},
      {"limit=x", "Failed to deserialize query string: limit: invalid digit found in string"},
      {"limit=-1", "Failed to deserialize query string: limit: invalid digit found in string"},
      {"limit=+", "Failed to deserialize query string: limit: invalid digit found in string"},
      {"limit=4294967296", "Failed to deserialize query string: limit: number too large to fit in target type"},
      {"limit=1&page=2", "Failed to deserialize query string: page: unknown field `page`, expected `limit`"},
      {"limit=1&limit=2", "Failed to deserialize query string: duplicate field `limit`"},
  };
  for (const auto& c : cases) {
    auto q = decode_query<ComparisonListQuery>(c.query);
    ASSERT_FALSE(q.has_value()) << c.query;
    const Rejection rejection = query_rejection(q.error());
    EXPECT_EQ(rejection.status, 400);
    EXPECT_EQ(rejection.text, c.text) << c.query;
  }
  // Here the decoded value is `+25`, and the number parser accepts a leading plus.
  auto plus = decode_query<ComparisonListQuery>("limit=%2B25");
  ASSERT_TRUE(plus.has_value());
  EXPECT_EQ(plus->limit, 25u);
  auto none = decode_query<ComparisonListQuery>("");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->limit.has_value());
}

TEST(JsonQuery, OtherValueKinds) {
  auto q = decode_query<TraceListQuery>(
      "projectId=67e55044-10b1-426f-9247-bb680e5fe0c8&before=-5&verbose=true&ratio=0.5&status=error&x=1");
  ASSERT_TRUE(q.has_value()) << q.error().detail();
  EXPECT_EQ(q->projectId->text, "67e55044-10b1-426f-9247-bb680e5fe0c8");
  EXPECT_EQ(q->before, -5);
  EXPECT_EQ(q->verbose, true);
  EXPECT_EQ(q->ratio, 0.5);
  EXPECT_EQ(q->status, TerminalStatus::error);

  struct Case {
    const char* query;
    const char* detail;
  };
  // The two `before` values lie one step outside the signed 64-bit range, one at each end.
  const Case cases[] = {
      {"projectId=abc", "projectId: UUID parsing failed: invalid length: found 3"},
      {"before=-9223372036854775809", "before: number too small to fit in target type"},
      {"before=9223372036854775808", "before: number too large to fit in target type"},
      {"verbose=yes", "verbose: provided string was not `true` or `false`"},
      {"ratio=x", "ratio: invalid float literal"},
      {"ratio=", "ratio: cannot parse float from empty string"},
      {"status=Error", "status: unknown variant `Error`, expected one of `completed`, `cancelled`, `error`"},
  };
  for (const auto& c : cases) {
    auto failed = decode_query<TraceListQuery>(c.query);
    ASSERT_FALSE(failed.has_value()) << c.query;
    EXPECT_EQ(failed.error().detail(), c.detail) << c.query;
    // The values come from decoded pairs and not from JSON text, so there is no line or column to
    // report.
    EXPECT_FALSE(failed.error().has_position());
  }
}

}  // namespace query_test
}  // namespace wexo::json
