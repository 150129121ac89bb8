// The allowed origins of launch channels: their stored form and the check of a launch's Origin header.
#include "server/runtime_extensions/launch_origins.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace wexo::server::runtime_extensions {
namespace launch_origins_test {

TEST(NormalizeAllowedOrigin, StoresTheOriginAsABrowserSendsIt) {
  struct Case {
    std::string entry;
    std::string stored;
  };
  const std::vector<Case> cases = {
      {"https://a.example", "https://a.example"},
      {" https://b.example ", "https://b.example"},
      {"\xE3\x80\x80https://b.example\t\n", "https://b.example"},
      {"https://a.example/", "https://a.example"},
      {"https://a.example///", "https://a.example"},
      {"HTTPS://A.example:8443//", "https://a.example:8443"},
      {"Http://Localhost:3000", "http://localhost:3000"},
      {"https://a.example:443", "https://a.example"},
      {"http://a.example:80", "http://a.example"},
      {"https://a.example:00443", "https://a.example"},
      {"http://a.example:443", "http://a.example:443"},
      {"https://a.example:80", "https://a.example:80"},
      {"https://a.example:8443", "https://a.example:8443"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"https://[FE80::1]", "https://[fe80::1]"},
      {"https://User:Pw@A.example", "https://User:Pw@a.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    auto stored = normalize_allowed_origin(c.entry);
    ASSERT_TRUE(stored.has_value()) << stored.error().display();
    EXPECT_EQ(*stored, c.stored);
  }
}

TEST(NormalizeAllowedOrigin, RefusesWhatIsNoHttpOrigin) {
  constexpr std::string_view kNotHttp = "allowed origin must be an HTTP or HTTPS origin";
  constexpr std::string_view kInvalid = "allowed origin is invalid";
  struct Case {
    std::string entry;
    std::string_view message;
  };
  const std::vector<Case> cases = {
      {"https://a/b", kNotHttp},
      {"https://a.example/b/", kNotHttp},
      {"https://a?", kNotHttp},
      {"https://a.example/?", kNotHttp},
      {"https://a.example?x=1", kNotHttp},
      {"a.example:8443", kNotHttp},
      {"localhost", kNotHttp},
      {"ftp://a", kNotHttp},
      {"ws://a.example", kNotHttp},
      {"*", kNotHttp},
      {"/path", kNotHttp},
      {"https://?x", kNotHttp},
      {"", kInvalid},
      {"   ", kInvalid},
      {"///", kInvalid},
      {"https://", kInvalid},
      {"https://a example", kInvalid},
      {"https://\xC3\xA9.example", kInvalid},
      {"https://a.example#top", kInvalid},
      {"https://a.example:", kInvalid},
      {"https://a.example:65536", kInvalid},
      {"https://a.example:8x", kInvalid},
      {"https://[a.example]", kInvalid},
      {"1http://a.example", kInvalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    auto refused = normalize_allowed_origin(c.entry);
    ASSERT_FALSE(refused.has_value()) << *refused;
    EXPECT_EQ(refused.error().kind(), ApiError::Kind::Invalid);
    EXPECT_EQ(refused.error().display(), c.message);
  }
}

TEST(CheckLaunchOrigin, AListedOriginMustBeSentExactly) {
  const std::vector<std::string> allowed = {"https://a.example:8443", "https://b.example"};
  struct Case {
    std::optional<std::string> origin;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"https://b.example", true},
      {" \thttps://b.example \t", true},
      {"https://a.example:8443", true},
      {std::nullopt, false},
      {"", false},
      {"https://B.example", false},
      {"https://b.example/", false},
      {"https://a.example", false},
      {"null", false},
      {"https://b.example\x01", false},
      {"https://b.example\xC2\xA0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin.value_or("(none)"));
    net::HttpHeaders headers;
    headers.add("Content-Type", "application/json");
    if (c.origin) headers.add("Origin", *c.origin);
    auto checked = check_launch_origin(headers, allowed);
    EXPECT_EQ(checked.has_value(), c.passes);
    if (!checked) {
      EXPECT_EQ(checked.error().kind(), ApiError::Kind::Forbidden);
    }
    // Without listed origins nothing is checked.
    EXPECT_TRUE(check_launch_origin(headers, {}).has_value());
  }
  // The first Origin header is the one checked.
  net::HttpHeaders twice;
  twice.add("Origin", "https://evil.example");
  twice.add("Origin", "https://b.example");
  EXPECT_FALSE(check_launch_origin(twice, allowed).has_value());
}

}  // namespace launch_origins_test
}  // namespace wexo::server::runtime_extensions
