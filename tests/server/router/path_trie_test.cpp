// Matching request paths against the route patterns.
#include "server/router/path_trie.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace wexo::server::router {
namespace path_trie_test {

// Keeps the pattern texts beside the trie in insertion order, so an index from the trie can be
// turned back into its pattern and the cases can compare readable strings instead of numbers.
struct Table {
  PathTrie trie;
  std::vector<std::string> patterns;
  explicit Table(std::initializer_list<const char*> list) {
    for (const char* p : list) {
      // New patterns must be numbered 0, 1, 2 in the order they go in, because match() uses the
      // returned index as a subscript into patterns. A pattern listed twice would get its earlier
      // index back and fail here.
      EXPECT_EQ(trie.insert(p), patterns.size()) << p;
      patterns.emplace_back(p);
    }
  }
  // "pattern|name=raw|name=raw", or "-" for no match.
  std::string match(std::string_view path) const {
    std::vector<PathParam> params;
    auto index = trie.match(path, params);
    if (!index) return "-";
    std::string out = patterns[*index];
    // The raw value is the text as it stood in the path, so "apps%2Fx" stays encoded, and
    // parameters follow their order in the pattern.
    for (const PathParam& p : params) out += "|" + std::string(p.name) + "=" + std::string(p.raw);
    return out;
  }
};

TEST(PathTrie, FixedBeforeParameterBeforeRestWithBacktracking) {
  Table t{"/",
          "/apps",
          "/apps/",
          "/apps/{*path}",
          "/v1/models",
          "/{project_slug}/v1/models",
          "/v1/apps/{id}",
          "/v1/apps/{slug}/profiles/{id}",
          "/v1/apps/{slug}/api-keys",
          "/api/runtime/{*path}",
          "/health",
          "/{project_slug}/v1/traces/{invocation_id}/feedback"};
  struct Case {
    const char* path;
    const char* expected;
  };
  // {id} and {slug} stand at the same place after /v1/apps/, so the reported name has to come from
  // the pattern that matched in the end: "abc" is id on its own but slug when /api-keys follows.
  const Case cases[] = {
      {"/", "/"},
      {"/apps", "/apps"},
      {"/apps/", "/apps/"},
      {"/apps/a/b", "/apps/{*path}|path=a/b"},
      {"/v1/models", "/v1/models"},
      {"/my-app/v1/models", "/{project_slug}/v1/models|project_slug=my-app"},
      // "v1" as a slug: the fixed branch leads nowhere, the parameter branch matches.
      {"/v1/v1/models", "/{project_slug}/v1/models|project_slug=v1"},
      {"/v1/apps/abc", "/v1/apps/{id}|id=abc"},
      {"/v1/apps/abc/profiles/p1", "/v1/apps/{slug}/profiles/{id}|slug=abc|id=p1"},
      {"/v1/apps/abc/api-keys", "/v1/apps/{slug}/api-keys|slug=abc"},
      {"/api/runtime/v1/apps%2Fx", "/api/runtime/{*path}|path=v1/apps%2Fx"},
      {"/s/v1/traces/i-1/feedback",
       "/{project_slug}/v1/traces/{invocation_id}/feedback|project_slug=s|invocation_id=i-1"},
      {"/health/", "-"},
      {"/v1/apps/", "-"},  // an empty segment is no parameter
      {"/v1/apps//api-keys", "-"},
      {"/api/runtime/", "-"},  // the rest must not be empty
      {"/v1/nothing", "-"},
      {"", "-"},
      {"health", "-"},
  };
  for (const Case& c : cases) EXPECT_EQ(t.match(c.path), c.expected) << c.path;
}

TEST(PathTrie, SamePatternKeepsItsIndexAndBadPatternsAreRefused) {
  PathTrie trie;
  EXPECT_EQ(trie.insert("/a/{x}"), 0u);
  EXPECT_EQ(trie.insert("/b"), 1u);
  // Inserting a known pattern again gives back 0, not a new index 2.
  EXPECT_EQ(trie.insert("/a/{x}"), 0u);
  // In order: no leading slash, empty text, a parameter without a name, a rest without a name, a
  // rest that is not last, a brace inside a segment, and an unclosed brace.
  for (const char* bad : {"a", "", "/x/{}", "/x/{*}", "/x/{*rest}/more", "/x/a{b}", "/x/{a"}) {
    EXPECT_THROW(trie.insert(bad), std::invalid_argument) << bad;
  }
  EXPECT_EQ(PathTrie::parameter_names("/v1/{a}/x/{*b}"), (std::vector<std::string>{"a", "b"}));
}

}  // namespace path_trie_test
}  // namespace wexo::server::router
