/*
 * Checks the method, path and body size rules for relayed requests, each alone and then chained.
 * The outcome helper turns a result into its error text, or an empty string for success, so tables
 * can list plain strings. Because the first failing check decides the error, the order of the
 * checks is part of what is tested.
 */
#include "gateway/protocol/relay_request_checks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wexo::protocol {
namespace relay_request_checks_test {

std::string outcome(const Result<void, ProtocolError>& result) { return result ? "" : result.error(); }

// The three checks in the callers' order.
std::string relay_outcome(std::string_view method, std::string_view path, std::size_t body_bytes) {
  // and_then calls the next check only after a success, so a bad method hides a bad path, and a
  // bad path hides an oversized body.
  auto checked = ensure_get_or_post(method).and_then([&] { return validate_request_path(path); }).and_then([&] {
    return ensure_protocol_body_size(body_bytes);
  });
  return outcome(checked);
}

constexpr std::string_view kLength = "invalid request path length";
constexpr std::string_view kAbsolute = "request path must be absolute-path only";
constexpr std::string_view kTraversal = "request path must not contain parent traversal";
constexpr std::string_view kControl = "request path contains control characters";

TEST(RelayRequestChecks, Paths) {
  struct Case {
    // An owning string with an explicit length is needed for the path with a zero byte: a plain
    // literal would end at "/a", which is valid.
    std::string path;
    std::string_view expected;
  };
  // The limit is 2048 bytes including the slash: 1 + 2047 passes, 1 + 2048 does not. Two dots in a
  // row are refused even inside a name, also when written as %2e, while a single encoded dot or a
  // cut-off escape passes.
  const std::vector<Case> cases = {
      {"", kLength},
      {"/" + std::string(2047, 'a'), ""},
      {"/" + std::string(2048, 'a'), kLength},
      {"/", ""},
      {"/v1/models?limit=5&q=a%20b", ""},
      {"/caf\xc3\xa9 space", ""},
      {"x", kAbsolute},
      {"v1/models", kAbsolute},
      {"//x", kAbsolute},
      {"//x/..", kAbsolute},  // the absolute-path test comes first
      {"/a..b", kTraversal},
      {"/a/../b", kTraversal},
      {"/..", kTraversal},
      {"/a/.%2e/b", kTraversal},
      {"/a/%2E%2e/b", kTraversal},
      {"/a/%2e./b", kTraversal},
      {"/a/%2e/b", ""},
      {"/a/%2", ""},
      {"/a\tb", kControl},
      {"/a\x7f", kControl},
      {std::string("/a\0b", 4), kControl},
      {"/a\r\nHost: x", kControl},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(validate_request_path(c.path)), c.expected) << c.path;
}

TEST(RelayRequestChecks, Methods) {
  EXPECT_EQ(outcome(ensure_get_or_post("GET")), "");
  EXPECT_EQ(outcome(ensure_get_or_post("POST")), "");
  // The match is exact, so other letter case or a trailing space is refused.
  for (const char* method : {"get", "Post", "HEAD", "PUT", "", "GET "}) {
    EXPECT_EQ(outcome(ensure_get_or_post(method)), "only GET and POST requests are supported") << method;
  }
}

TEST(RelayRequestChecks, BodySize) {
  EXPECT_EQ(outcome(ensure_protocol_body_size(0)), "");
  // 524288 is 512 * 1024 and is itself still allowed.
  EXPECT_EQ(outcome(ensure_protocol_body_size(524288)), "");
  EXPECT_EQ(outcome(ensure_protocol_body_size(524289)), "protocol body is too large");
}

TEST(RelayRequestChecks, MethodThenPathThenBody) {
  for (const char* path : {"/v1/models", "", "//x", "/a\tb"}) {
    EXPECT_EQ(relay_outcome("PUT", path, 524289), "only GET and POST requests are supported") << path;
  }
  EXPECT_EQ(relay_outcome("POST", "/a..b", 524289), kTraversal);
  EXPECT_EQ(relay_outcome("POST", "/v1/chat", 524289), "protocol body is too large");
  EXPECT_EQ(relay_outcome("GET", "/v1/chat", 524288), "");
}

}  // namespace relay_request_checks_test
}  // namespace wexo::protocol
