// The terminal UI's search match.
#include "cli/tui/agent_filters.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wexo::tui {
namespace agent_filters_test {

TEST(AgentSearch, MatchesWithAsciiFolding) {
  struct Case {
    std::string field;
    std::string search;
    bool matches;
  };
  const Case cases[] = {
      {"LLAMA Chat", "", true},
      {"LLAMA Chat", "llama chat", true},
      {"Modèle Éclair", "modèle", true},
      {"Modèle Éclair", "éclair", false},  // non-ASCII letters are not folded
      {"Modèle Éclair", "Éclair", true},   // ... but match as stored
      {"LLAMA Chat", "LLAMA", false},      // the caller lowers the search text
      {"LLAMA Chat", "chat provider", false},
      {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ascii_folded_contains(c.field, c.search), c.matches) << c.search;
}

}  // namespace agent_filters_test
}  // namespace wexo::tui
