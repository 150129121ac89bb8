#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <tuple>

#include "common/url/url.hpp"

namespace wexo {
namespace url_test {

Url url(std::string_view text) {
  auto parsed = Url::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text << ": " << parsed.error();
  return parsed.has_value() ? *parsed : Url::parse("invalid:").value();
}

struct ResolveCase {
  std::string_view base;
  std::string_view reference;
  std::string_view expected;  // or the error text
};

TEST(UrlResolve, ReferencesAgainstABase) {
  const ResolveCase cases[] = {
      {"https://h/a/b/c?q#f", "", "https://h/a/b/c?q"},
      {"https://h/a/b/c?q#f", "#g", "https://h/a/b/c?q#g"},
      {"https://h/a/b/c?q#f", "?x", "https://h/a/b/c?x"},
      {"https://h/a/b/c?q#f", "?", "https://h/a/b/c?"},
      {"https://h/a/b/c?q#f", "d", "https://h/a/b/d"},
      {"https://h/a/b/c?q#f", "../d", "https://h/a/d"},
      {"https://h/a/b/c?q#f", "../../../../d", "https://h/d"},
      {"https://h/a/b/c?q#f", "..", "https://h/a/"},
      {"https://h/a/b/c?q#f", ".", "https://h/a/b/"},
      {"https://h/a/b/c?q#f", "%2e%2e/x", "https://h/a/x"},
      {"https://h/a/b/c?q#f", "..\\x", "https://h/a/x"},
      {"https://h/a/b/c?q#f", "a b", "https://h/a/b/a%20b"},
      {"https://h/a/b/c?q#f", "1a:b", "https://h/a/b/1a:b"},
      {"https://h/a/b/c?q#f", "  d  ", "https://h/a/b/d"},
      {"https://h/a/b/c?q#f", "/pair?request=abc", "https://h/pair?request=abc"},
      {"https://h/a/b/c?q#f", "//other:8443/x", "https://other:8443/x"},
      {"https://h/a/b/c?q#f", "/\\evil.com", "https://evil.com/"},
      {"https://h/a/b/c?q#f", "\\\\evil.com/x", "https://evil.com/x"},
      {"https://h/a/b/c?q#f", "http://abs/", "http://abs/"},
      {"https://h/a/b/c?q#f", "x:y", "x:y"},
      {"https://h/a/b/c?q#f", "https:x", "https://h/a/b/x"},
      {"https://h/a/b/c?q#f", "HTTPS:/x", "https://h/x"},
      {"https://h/a/b/c?q#f", "https://x", "https://x/"},
      {"https://h/a/b/c?q#f", "http:x", "http://x/"},
      {"https://h/a/b/c?q#f", "//", "empty host"},
      {"https://h/a/b/c?q#f", "d\te", "URL contains a tab or line break"},
      {"https://dash.example:8443/some/path?x=1", "/pair?request=7", "https://dash.example:8443/pair?request=7"},
      {"http://127.0.0.1:6790/ext/", "v1/rpc", "http://127.0.0.1:6790/ext/v1/rpc"},
      {"http://127.0.0.1:6790/", "v1/rpc", "http://127.0.0.1:6790/v1/rpc"},
      // Names that begin like an IPv4 address keep their whole name.
      {"http://127.0.0.1.nip.io/a/b", "/pair", "http://127.0.0.1.nip.io/pair"},
      {"http://u:p@1.2.3.4.example:81/a?b#c", "../d", "http://u:p@1.2.3.4.example:81/d"},
      {"http://[::1]:8080/a/b", "c", "http://[::1]:8080/a/c"},
      {"foo://U@H:5/a/b", "../c", "foo://U@H:5/c"},
      {"foo://h/a/b", "/\\x", "foo://h/%5Cx"},
      {"web+demo:/a/b", "c", "web+demo:/a/c"},
      {"web+demo:/.//x/y", "d", "web+demo:/.//x/d"},
      {"web+demo:/a/b", "..//z", "web+demo:/.//z"},
      {"mailto:a@b", "#x", "mailto:a@b#x"},
      {"mailto:a@b", "c", "relative URL with a cannot-be-a-base base"},
      {"mailto:a@b", "?c", "relative URL with a cannot-be-a-base base"},
  };
  for (const auto& c : cases) {
    const auto resolved = url(c.base).resolve(c.reference);
    EXPECT_EQ(resolved.has_value() ? resolved->serialize() : resolved.error(), c.expected)
        << c.base << " + " << c.reference;
  }
}

TEST(UrlEdit, SchemeChangeDropsTheNewDefaultPort) {
  const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
      {"http://127.0.0.1:6790", "ws", "ws://127.0.0.1:6790/"},
      {"https://10.1.2.3:443", "wss", "wss://10.1.2.3/"},
      {"http://h:443/x", "https", "https://h/x"},
      {"https://h:80/x", "http", "http://h/x"},
      {"http://h:8080/x?q#f", "WSS", "wss://h:8080/x?q#f"},
      {"foo://h:80/", "bar", "bar://h:80/"},
  };
  for (const auto& [input, scheme, expected] : cases) {
    const auto changed = url(input).with_scheme(scheme);
    ASSERT_TRUE(changed.has_value()) << input << " to " << scheme << ": " << changed.error();
    EXPECT_EQ(changed->serialize(), expected);
    EXPECT_EQ(changed->scheme(), expected.substr(0, expected.find(':')));
  }
  EXPECT_FALSE(url("http://h").with_scheme("foo").has_value());
  EXPECT_FALSE(url("foo://h").with_scheme("http").has_value());
  EXPECT_FALSE(url("localhost:6790").with_scheme("ws").has_value());
  EXPECT_FALSE(url("http://h").with_scheme("1x").has_value());
  EXPECT_FALSE(url("http://h").with_scheme("").has_value());
  EXPECT_FALSE(url("http://h").with_scheme("w s").has_value());
}

TEST(UrlEdit, JoinKeepsThePrefixAndOneSlash) {
  const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
      {"https://10.1.2.3/base/", "/v1/agent-gateway/connect", "https://10.1.2.3/base/v1/agent-gateway/connect"},
      {"https://10.1.2.3", "v1/agent-gateway/connect", "https://10.1.2.3/v1/agent-gateway/connect"},
      {"http://127.0.0.1:6790/", "/v1/x", "http://127.0.0.1:6790/v1/x"},
      {"http://127.0.0.1:6790/", "", "http://127.0.0.1:6790/"},
      {"ftp://127.0.0.1/a", "b", "ftp://127.0.0.1/a/b"},
      {"http://h/a//", "//b", "http://h/a/b"},
      {"http://h/a?q#f", "b", "http://h/a/b?q#f"},
      {"http://h/a", "x y/é", "http://h/a/x%20y/%C3%A9"},
      {"http://h/a", "b?c#d", "http://h/a/b%3Fc%23d"},
      {"http://h/a/b", "../c", "http://h/a/c"},
      {"foo://h", "x", "foo://h/x"},
      {"localhost:6790", "x", "localhost:6790"},
  };
  for (const auto& [input, path, expected] : cases) {
    EXPECT_EQ(url(input).join(path).serialize(), expected) << input << " join " << path;
  }
}

TEST(UrlEdit, PathQueryAndFragmentReplacement) {
  const Url dashboard = url("https://dash.example:8443/some/path?x=1#old");
  EXPECT_EQ(dashboard.with_path("/pair").without_query().with_fragment("claim_token=a%2Bb").serialize(),
            "https://dash.example:8443/pair#claim_token=a%2Bb");
  EXPECT_EQ(dashboard.with_path("").serialize(), "https://dash.example:8443/?x=1#old");
  EXPECT_EQ(dashboard.with_path("a\\b").path(), "/a/b");
  EXPECT_EQ(dashboard.with_path("/a/./b/../../..").path(), "/");
  EXPECT_EQ(url("foo://h/x").with_path("").serialize(), "foo://h");
  EXPECT_EQ(url("foo://h/x").with_path("a\\b").path(), "/a%5Cb");
  EXPECT_EQ(url("mailto:a@b").with_path("/x").serialize(), "mailto:a@b");

  const Url plain = url("http://h/p");
  EXPECT_EQ(plain.with_query("").serialize(), "http://h/p?");
  EXPECT_TRUE(plain.with_query("").has_query());
  EXPECT_EQ(plain.with_query("a=1 2&b=#").serialize(), "http://h/p?a=1%202&b=%23");
  EXPECT_EQ(plain.with_fragment("").serialize(), "http://h/p#");
  EXPECT_TRUE(plain.with_fragment("").has_fragment());
  EXPECT_EQ(plain.with_fragment("x#y").fragment(), "x%23y");
  EXPECT_EQ(url("http://h/p?q#f").without_query().without_fragment().serialize(), "http://h/p");
  // Edits give URLs that read back the same.
  for (const Url& edited :
       {plain.with_query("a b"), plain.with_fragment("<>"), plain.join("..%2f"), url("web+demo:/a").with_path("//x")}) {
    EXPECT_EQ(Url::parse(edited.serialize())->serialize(), edited.serialize());
  }
  EXPECT_EQ(url("web+demo:/a").with_path("//x").serialize(), "web+demo:/.//x");
}

}  // namespace url_test
}  // namespace wexo
