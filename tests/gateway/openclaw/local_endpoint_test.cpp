// The local OpenClaw Gateway address rule.

#include <gtest/gtest.h>

#include "gateway/openclaw/local_endpoint.hpp"

namespace wexo::openclaw {
namespace local_endpoint_test {

// Runs a table of address strings through validate_local_openclaw_url and checks either the host
// and port it yields or the exact text of its refusal. One loop serves both outcomes, and whether
// a row carries an error text decides which is checked. Together the rows also fix an order of
// checks: the scheme, then an empty authority, then the port, then the host.
constexpr std::string_view kHostMessage = "only local OpenClaw Gateway hosts are supported";
constexpr std::string_view kSchemeMessage = "only local http:// OpenClaw Gateway URLs are supported";
constexpr std::string_view kMissingHost = "OpenClaw Gateway URL is missing a host";

struct Case {
  std::string_view url;
  std::string_view host;   // expected host when accepted
  std::uint16_t port = 0;  // expected port when accepted
  std::string_view error;  // expected message when refused
};

TEST(OpenClawAddressRule, AcceptsOnlyLocalHttpAddresses) {
  const Case cases[] = {
      {" http://[::1] ", "::1", 18789, {}},
      {"http://[::1]:9000", "::1", 9000, {}},
      {"http://[::1]x", "::1", 18789, {}},
      {"http://[::1]/v1", "::1", 18789, {}},
      {"http://[::1]:", {}, 0, "invalid OpenClaw Gateway port: cannot parse integer from empty string"},
      {"http://[::1", {}, 0, "invalid IPv6 loopback URL"},
      {"http://[::2]", {}, 0, kHostMessage},
      {"http://127.0.0.2", {}, 0, kHostMessage},
      {"http://127.0.0.1", "127.0.0.1", 18789, {}},
      {"http://::1", {}, 0, "invalid OpenClaw Gateway authority"},
      {"http://localhost:", {}, 0, "invalid OpenClaw Gateway port: cannot parse integer from empty string"},
      {"http://localhost:+80", "localhost", 80, {}},
      {"http://localhost:0", "localhost", 0, {}},
      {"http://localhost:65536", {}, 0, "invalid OpenClaw Gateway port: number too large to fit in target type"},
      {"http://localhost:-1", {}, 0, "invalid OpenClaw Gateway port: invalid digit found in string"},
      {"http://localhost:80x/", {}, 0, "invalid OpenClaw Gateway port: invalid digit found in string"},
      {"https://127.0.0.1", {}, 0, kSchemeMessage},
      {"HTTP://localhost", {}, 0, kSchemeMessage},
      {"localhost:18789", {}, 0, kSchemeMessage},
      {"http://", {}, 0, kMissingHost},
      {"http:///x", {}, 0, kMissingHost},
      {"http://:80", {}, 0, kHostMessage},
      {"http://LOCALHOST/v1/x?y=1", "LOCALHOST", 18789, {}},
      {"http://localhost:8080/v1/anything?x=1", "localhost", 8080, {}},
      {"http://openclaw-gw-2", "openclaw-gw-2", 18789, {}},
      {"http://host.docker.internal:18790", "host.docker.internal", 18790, {}},
      {"http://example.com", {}, 0, kHostMessage},
      {"http://example.com:99999", {}, 0, "invalid OpenClaw Gateway port: number too large to fit in target type"},
      {"http://a_b", {}, 0, kHostMessage},
      {"http://u@localhost", {}, 0, kHostMessage},
      {"http://localhost?x=1", {}, 0, kHostMessage},
      {"http://localhost#top", {}, 0, kHostMessage},
  };
  for (const Case& c : cases) {
    const auto endpoint = validate_local_openclaw_url(c.url);
    if (c.error.empty()) {
      // ASSERT leaves the test here, because the next line dereferences the result; rows after a
      // failing one are not run.
      ASSERT_TRUE(endpoint) << c.url << ": " << endpoint.error();
      EXPECT_EQ(*endpoint, (OpenClawEndpoint{std::string(c.host), c.port})) << c.url;
    } else {
      ASSERT_FALSE(endpoint) << c.url;
      EXPECT_EQ(endpoint.error(), c.error) << c.url;
    }
  }
}

}  // namespace local_endpoint_test
}  // namespace wexo::openclaw
