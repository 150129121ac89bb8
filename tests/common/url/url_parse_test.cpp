#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "common/url/url.hpp"

namespace wexo {
namespace url_parse_test {

struct ParseCase {
  std::string_view input;
  std::string_view serialized;  // empty: the parse fails with `error`
  std::string_view error = {};
};

void expect_cases(const std::vector<ParseCase>& cases) {
  for (const auto& c : cases) {
    const auto url = Url::parse(c.input);
    if (c.serialized.empty()) {
      if (url.has_value()) {
        ADD_FAILURE() << c.input << " parsed as " << url->serialize();
      } else {
        EXPECT_EQ(url.error(), c.error) << c.input;
      }
    } else if (!url.has_value()) {
      ADD_FAILURE() << c.input << ": " << url.error();
    } else {
      EXPECT_EQ(url->serialize(), c.serialized) << c.input;
      // The serialization is a fixed point.
      const auto again = Url::parse(url->serialize());
      EXPECT_EQ(again.has_value() ? again->serialize() : again.error(), c.serialized) << c.input;
    }
  }
}

TEST(UrlParse, BrowserStyleBasics) {
  expect_cases({
      {"HTTP://Ext.local", "http://ext.local/"},
      {"https://10.1.2.3:443", "https://10.1.2.3/"},
      {"http://[::1]:80/", "http://[::1]/"},
      {"http://127.0.0.1:6790", "http://127.0.0.1:6790/"},
      {"http://LOCALHOST:6790", "http://localhost:6790/"},
      {"http://[::1]:6790", "http://[::1]:6790/"},
      {"https://10.1.2.3/base/", "https://10.1.2.3/base/"},
      {"  http://gateway-box:6790/  ", "http://gateway-box:6790/"},
      {"\x01http://h\x1f", "http://h/"},
      {"ws://h:80/x", "ws://h/x"},
      {"wss://h:443", "wss://h/"},
      {"ftp://h:21/", "ftp://h/"},
      {"http://h:443/", "http://h:443/"},
      {"http://h:0080/", "http://h/"},
      {"http://h:08080/", "http://h:8080/"},
      {"http://h:/", "http://h/"},
      {"http://h:65535/", "http://h:65535/"},
      {"https://h/?", "https://h/?"},
      {"https://h/#", "https://h/#"},
      {"http://h?x#y", "http://h/?x#y"},
      {"http://user:pw@h/", "http://user:pw@h/"},
      {"http://:@h/", "http://h/"},
      {"http://u:@h/", "http://u@h/"},
      {"http://h//x", "http://h//x"},
  });
}

TEST(UrlParse, TextsThatAreNotAbsoluteUrls) {
  expect_cases({
      {"10.1.2.3:6790", "", "relative URL without a base"},
      {"", "", "relative URL without a base"},
      {"   ", "", "relative URL without a base"},
      {"//h/x", "", "relative URL without a base"},
      {"/a", "", "relative URL without a base"},
      {"1http://x", "", "relative URL without a base"},
      {"h_t://x", "", "relative URL without a base"},
      {"http://", "", "empty host"},
      {"http:///", "", "empty host"},
      {"http://user@/", "", "empty host"},
      {"http://:80/", "", "empty host"},
      {"http://h:65536/", "", "invalid port number"},
      {"http://h:8x/", "", "invalid port number"},
      {"http://h:-1/", "", "invalid port number"},
      {"http://h:1:2/", "", "invalid port number"},
  });
}

TEST(UrlParse, SchemeOfATextWithoutSlashes) {
  const auto url = Url::parse("localhost:6790");
  ASSERT_TRUE(url.has_value()) << url.error();
  EXPECT_EQ(url->scheme(), "localhost");
  EXPECT_FALSE(url->has_host());
  EXPECT_EQ(url->host_kind(), Url::HostKind::none);
  EXPECT_TRUE(url->has_opaque_path());
  EXPECT_EQ(url->path(), "6790");
  EXPECT_EQ(url->port(), std::nullopt);
  EXPECT_EQ(url->serialize(), "localhost:6790");
  EXPECT_EQ(Url::parse("LocalHost:6790")->scheme(), "localhost");
  EXPECT_EQ(Url::parse("mailto:a@b")->path(), "a@b");
  EXPECT_EQ(Url::parse("foo:")->serialize(), "foo:");
}

TEST(UrlParse, BareQueryAndFragmentCountAsPresent) {
  const Url query = Url::parse("https://h/?").value();
  EXPECT_TRUE(query.has_query());
  EXPECT_EQ(query.query(), "");
  EXPECT_FALSE(query.has_fragment());
  const Url fragment = Url::parse("https://h/#").value();
  EXPECT_TRUE(fragment.has_fragment());
  EXPECT_EQ(fragment.fragment(), "");
  EXPECT_FALSE(fragment.has_query());
  const Url neither = Url::parse("https://h/").value();
  EXPECT_FALSE(neither.has_query());
  EXPECT_FALSE(neither.has_fragment());
  const Url both = Url::parse("https://h/p?a=1&b=%20#frag").value();
  EXPECT_EQ(both.query(), "a=1&b=%20");
  EXPECT_EQ(both.fragment(), "frag");
}

// Every IPv4 form a browser accepts becomes the dotted form, so a check on the host text sees the
// address the connection goes to.
TEST(UrlParse, Ipv4FormsAreNormalised) {
  expect_cases({
      {"http://127.1", "http://127.0.0.1/"},
      {"http://127.0.1", "http://127.0.0.1/"},
      {"http://0x7f.1", "http://127.0.0.1/"},
      {"http://0X7F.0.0.1", "http://127.0.0.1/"},
      {"http://0177.0.0.1", "http://127.0.0.1/"},
      {"http://2130706433", "http://127.0.0.1/"},
      {"http://0x7F000001", "http://127.0.0.1/"},
      {"http://167772165/", "http://10.0.0.5/"},
      {"http://127.0.0.1./", "http://127.0.0.1/"},
      {"http://0x", "http://0.0.0.0/"},
      {"http://0", "http://0.0.0.0/"},
      {"http://255.255.255.255", "http://255.255.255.255/"},
      {"http://4294967295", "http://255.255.255.255/"},
      {"http://127.0.0.%31", "http://127.0.0.1/"},
      {"http://%31%32%37.1", "http://127.0.0.1/"},
      {"http://1.2.3.256", "", "invalid IPv4 address"},
      {"http://256.1", "", "invalid IPv4 address"},
      {"http://4294967296", "", "invalid IPv4 address"},
      {"http://1.2.3.4.5", "", "invalid IPv4 address"},
      {"http://09.1", "", "invalid IPv4 address"},
      {"http://1..2", "", "invalid IPv4 address"},
      {"http://a.1", "", "invalid IPv4 address"},
      {"http://0x1g.1", "", "invalid IPv4 address"},
      // A last label that is not a number makes a name, not an address.
      {"http://1.2.3.4a", "http://1.2.3.4a/"},
      {"http://127.0.0.1.nip.io", "http://127.0.0.1.nip.io/"},
      {"http://127.0.0.1.example.com:8080/x", "http://127.0.0.1.example.com:8080/x"},
  });
  // Boost.URL 1.81 alone reads these hosts as 127.0.0.1 and 1.2.3.4; the whole name must survive.
  EXPECT_EQ(Url::parse("http://127.0.0.1.example.com:8080/x")->host(), "127.0.0.1.example.com");
  EXPECT_EQ(Url::parse("http://127.0.0.1.example.com:8080/x")->port(), 8080);
  EXPECT_EQ(Url::parse("postgres://1.2.3.4.example/db")->host(), "1.2.3.4.example");
}

TEST(UrlParse, HostsAreDecodedLowerCasedAndChecked) {
  expect_cases({
      {"http://%6c%6F%63alHOST:6790", "http://localhost:6790/"},
      {"http://EXAMPLE.com", "http://example.com/"},
      {"http://my_host.local", "http://my_host.local/"},
      {"http://localhost.", "http://localhost./"},
      {"http://xn--bcher-kva.de", "http://xn--bcher-kva.de/"},
      {"http://bücher.de", "", "invalid international domain name"},
      {"http://b%C3%BCcher.de", "", "invalid international domain name"},
      {"http://\xEF\xBD\x8C\xEF\xBD\x8F\xEF\xBD\x83"
       "alhost",
       "", "invalid international domain name"},
      {"http://ex%00ample", "", "invalid domain character"},
      {"http://ex ample", "", "invalid domain character"},
      {"http://ex%20ample", "", "invalid domain character"},
      {"http://exa%25mple", "", "invalid domain character"},
      {"http://exa%mple", "", "invalid domain character"},
      {"http://ex*ample", "", "invalid domain character"},
      {"http://ex%2fample", "", "invalid domain character"},
      {"http://ex%40ample", "", "invalid domain character"},
      {"http://%5B::1%5D", "", "invalid domain character"},
  });
}

TEST(UrlParse, Ipv6HostsAreCanonicalAndBracketed) {
  expect_cases({
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {"http://[::FFFF:127.0.0.1]/", "http://[::ffff:7f00:1]/"},
      {"http://[2001:DB8:0:0:1:0:0:1]", "http://[2001:db8::1:0:0:1]/"},
      {"http://[2001:db8:0000:0001:0:0:0:1]", "http://[2001:db8:0:1::1]/"},
      {"http://[1:0:2:0:3:0:4:0]", "http://[1:0:2:0:3:0:4:0]/"},
      {"http://[::]:8080", "http://[::]:8080/"},
      {"http://[::1", "", "invalid IPv6 address"},
      {"http://[::1]x/", "", "invalid IPv6 address"},
      {"http://[fe80::1%25eth0]/", "", "invalid IPv6 address"},
      {"http://[v1.x]/", "", "invalid IPv6 address"},
      {"http://[1.2.3.4]/", "", "invalid IPv6 address"},
      {"http://[::1]:99999/", "", "invalid port number"},
  });
}

// The readings a browser gives to slashes and "@", so that the host seen here is the browser's host.
TEST(UrlParse, AuthorityIsReadAsABrowserReadsIt) {
  expect_cases({
      {"http:\\\\h\\a\\b", "http://h/a/b"},
      {"http:h", "http://h/"},
      {"http:///h", "http://h/"},
      {"http:/\\/\\h/x", "http://h/x"},
      {"http://evil.com\\@localhost/", "http://evil.com/@localhost/"},
      {"http://localhost\\@evil.com/", "http://localhost/@evil.com/"},
      {"http://user:pw@localhost@evil.com/", "http://user:pw%40localhost@evil.com/"},
      {"http://evil.com#@localhost", "http://evil.com/#@localhost"},
      {"http://evil.com?@localhost", "http://evil.com/?@localhost"},
      {"http://h/a\\b?c\\d", "http://h/a/b?c%5Cd"},
      {"http://a b@h/", "http://a%20b@h/"},
  });
  const Url url = Url::parse("http://user:pw@localhost@evil.com/").value();
  EXPECT_EQ(url.host(), "evil.com");
  EXPECT_EQ(url.username(), "user");
  EXPECT_EQ(url.password(), "pw%40localhost");
  EXPECT_TRUE(url.has_credentials());
}

TEST(UrlParse, TabsAndLineBreaksInsideAreRefused) {
  expect_cases({
      {"http://a\tb/", "", "URL contains a tab or line break"},
      {"http://loc\nalhost/", "", "URL contains a tab or line break"},
      {"http://h/\r", "http://h/"},  // trailing controls are trimmed first
      {"http://h/a\rb", "", "URL contains a tab or line break"},
  });
}

TEST(UrlParse, PathsLoseDotSegmentsAndGetEncoded) {
  expect_cases({
      {"http://h/a/./b/../c", "http://h/a/c"},
      {"http://h/a/%2e%2E/b", "http://h/b"},
      {"http://h/a/.%2e/b", "http://h/b"},
      {"http://h/a/%2e/b", "http://h/a/b"},
      {"http://h/../../x", "http://h/x"},
      {"http://h/a/..", "http://h/"},
      {"http://h/a/b/..", "http://h/a/"},
      {"http://h/a/.", "http://h/a/"},
      {"http://h/...", "http://h/..."},
      {"http://h/a b?c d#e f", "http://h/a%20b?c%20d#e%20f"},
      {"http://h/%zz%4a", "http://h/%25zz%4a"},
      {"http://h/\xC3\xA9", "http://h/%C3%A9"},
      {"http://h/<a>\"{}|^`", "http://h/%3Ca%3E%22%7B%7D%7C%5E%60"},
      {"http://h/x#a#b", "http://h/x#a%23b"},
      {"http://h/?q=a/b?c:d@e", "http://h/?q=a/b?c:d@e"},
      {"http://h/p;a=b,c!$&'()*+", "http://h/p;a=b,c!$&'()*+"},
  });
}

TEST(UrlParse, OtherSchemesKeepTheirHostAsWritten) {
  const Url db = Url::parse("postgres://User:P%40ss@DB.Example:5432/wexo").value();
  EXPECT_EQ(db.host_kind(), Url::HostKind::opaque);
  EXPECT_EQ(db.host(), "DB.Example");
  EXPECT_EQ(db.port(), 5432);
  EXPECT_EQ(db.username(), "User");
  EXPECT_EQ(db.password(), "P%40ss");
  EXPECT_EQ(db.path(), "/wexo");
  EXPECT_EQ(db.port_or_default(), 5432);
  EXPECT_EQ(Url::parse("postgres://h/x")->port_or_default(), std::nullopt);

  const Url file = Url::parse("sqlite:///home/a/wexo.sqlite").value();
  EXPECT_EQ(file.host_kind(), Url::HostKind::empty);
  EXPECT_TRUE(file.has_host());
  EXPECT_EQ(file.path(), "/home/a/wexo.sqlite");
  EXPECT_EQ(file.serialize(), "sqlite:///home/a/wexo.sqlite");

  expect_cases({
      {"foo://h/a/../b", "foo://h/b"},
      {"foo://h", "foo://h"},
      {"foo://H:99", "foo://H:99"},
      {"foo://[::1]:1/", "foo://[::1]:1/"},
      {"foo://h:99999", "", "invalid port number"},
      {"foo://@/x", "", "empty host"},
      {"foo://user@/x", "", "empty host"},
      {"foo://:5/x", "", "empty host"},
      {"foo:///x", "foo:///x"},
      {"foo://a b/", "", "invalid domain character"},
      {"foo://a%20b/", "foo://a%20b/"},
      {"web+demo:/.//not-a-host/", "web+demo:/.//not-a-host/"},
      {"foo:/a/./b", "foo:/a/b"},
  });
  const Url no_host = Url::parse("web+demo:/.//not-a-host/").value();
  EXPECT_FALSE(no_host.has_host());
  EXPECT_EQ(no_host.path(), "//not-a-host/");
}

TEST(UrlParse, Accessors) {
  const Url v6 = Url::parse("https://[::1]:8443/p").value();
  EXPECT_EQ(v6.host(), "[::1]");
  EXPECT_EQ(v6.host_unbracketed(), "::1");
  EXPECT_EQ(v6.host_kind(), Url::HostKind::ipv6);
  ASSERT_TRUE(v6.ipv6().has_value());
  EXPECT_EQ((*v6.ipv6())[15], 1);
  EXPECT_EQ(v6.ipv4(), std::nullopt);
  EXPECT_EQ(v6.port(), 8443);
  EXPECT_TRUE(v6.is_special());

  const Url v4 = Url::parse("http://0x7f.1").value();
  EXPECT_EQ(v4.host_kind(), Url::HostKind::ipv4);
  EXPECT_EQ(v4.ipv4(), (std::array<std::uint8_t, 4>{127, 0, 0, 1}));
  EXPECT_EQ(v4.host_unbracketed(), "127.0.0.1");
  EXPECT_EQ(v4.port(), std::nullopt);
  EXPECT_EQ(v4.port_or_default(), 80);

  const Url name = Url::parse("wss://Example.com").value();
  EXPECT_EQ(name.host_kind(), Url::HostKind::domain);
  EXPECT_EQ(name.port_or_default(), 443);
  EXPECT_EQ(name.path(), "/");
  EXPECT_FALSE(name.has_credentials());

  EXPECT_EQ(Url::parse("HTTP://h").value(), Url::parse("http://h:80/").value());
  EXPECT_FALSE(Url::parse("http://h/a").value() == Url::parse("http://h/b").value());
}

TEST(UrlParse, Origins) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://H:8443/x?y#z", "https://h:8443"},
      {"http://[::1]:80/a", "http://[::1]"},
      {"http://user:pw@h/", "http://h"},
      {"wss://h:443/", "wss://h"},
      {"localhost:6790", "null"},
      {"postgres://x/y", "null"},
  };
  for (const auto& [input, origin] : cases) EXPECT_EQ(Url::parse(input)->origin(), origin) << input;
}

TEST(UrlParse, DefaultPortsAndSpecialSchemes) {
  EXPECT_EQ(default_port("http"), 80);
  EXPECT_EQ(default_port("ws"), 80);
  EXPECT_EQ(default_port("https"), 443);
  EXPECT_EQ(default_port("wss"), 443);
  EXPECT_EQ(default_port("ftp"), 21);
  EXPECT_EQ(default_port("file"), std::nullopt);
  EXPECT_EQ(default_port("HTTP"), std::nullopt);
  EXPECT_TRUE(is_special_scheme("wss"));
  EXPECT_FALSE(is_special_scheme("postgres"));
}

}  // namespace url_parse_test
}  // namespace wexo
