#include "common/sql/placeholders.hpp"

#include <gtest/gtest.h>

namespace wexo::sql {
namespace placeholders_test {

TEST(SqlitePlaceholders, RewritesNumberedPlaceholdersOutsideLiteralsAndComments) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {"SELECT $1", "SELECT ?1"},
      {"SELECT * FROM t WHERE b = $2 AND a = $1", "SELECT * FROM t WHERE b = ?2 AND a = ?1"},
      {"UPDATE p SET config = json_set(config, '$.agentName', $3) WHERE id = $1",
       "UPDATE p SET config = json_set(config, '$.agentName', ?3) WHERE id = ?1"},
      {"SELECT '$1', $1", "SELECT '$1', ?1"},
      {"SELECT 'it''s $2', $2", "SELECT 'it''s $2', ?2"},
      {"SELECT \"col$1\", $1", "SELECT \"col$1\", ?1"},
      {"SELECT [a $1], `b $2`, $3", "SELECT [a $1], `b $2`, ?3"},
      {"SELECT $1 -- and $2\n, $3", "SELECT ?1 -- and $2\n, ?3"},
      {"SELECT /* $1 */ $2", "SELECT /* $1 */ ?2"},
      {"SELECT $10, $1", "SELECT ?10, ?1"},
      {"SELECT a$1 FROM t WHERE x = $1", "SELECT a$1 FROM t WHERE x = ?1"},
      {"SELECT $name, $", "SELECT $name, $"},
      {"SELECT ?, ?", "SELECT ?, ?"},
      {"SELECT 'unterminated $1", "SELECT 'unterminated $1"},
      {"SELECT x->>'$.a' FROM t WHERE id IN ($1, $2)", "SELECT x->>'$.a' FROM t WHERE id IN (?1, ?2)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rewrite_placeholders_for_sqlite(c.input), c.expected) << c.input;
  }
}

}  // namespace placeholders_test
}  // namespace wexo::sql
