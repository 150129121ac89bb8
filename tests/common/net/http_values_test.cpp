// Plain HTTP values: headers, socket addresses, requests and multipart bodies.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "common/net/content_length.hpp"
#include "common/net/http_message.hpp"
#include "common/net/multipart.hpp"
#include "common/net/socket_address.hpp"

namespace wexo::net {
namespace http_values_test {

// Checks the plain value types of the HTTP layer on literals alone, with no socket or event loop.
// The header tests build a small list, change it and read it back by name, by position or by
// address. The parsing tests run tables of accepted and refused text, where an empty optional or a
// failed result means refusal. The multipart tests send a form through encode() and
// parse_multipart_form(), then give the parser bodies it must refuse.
TEST(HttpHeaders, LooksUpNamesIgnoringCaseAndKeepsOrder) {
  HttpHeaders headers{{"Content-Type", "text/plain"}, {"X-Multi", "a"}};
  headers.add("x-multi", "b");
  EXPECT_EQ(headers.get("content-type"), "text/plain");
  EXPECT_EQ(headers.get("CONTENT-TYPE"), "text/plain");
  // The brackets and braces differ by the same single bit as upper and lower case letters (0x5B
  // and 0x7B), so a fold that flips that bit without first testing for a letter would call these
  // equal.
  EXPECT_FALSE(equals_ignore_case("[x]", "{x}"));  // only letters fold
  EXPECT_TRUE(equals_ignore_case("X-Wexo-Id", "x-wexo-ID"));
  EXPECT_FALSE(headers.get("content-length"));
  ASSERT_EQ(headers.get_all("X-MULTI").size(), 2u);
  EXPECT_EQ(headers.get_all("X-MULTI")[1], "b");
  // set() collapses the two entries "a" and "b" into a single "c", whereas add() above kept both.
  // The list is then Content-Type followed by X-Multi, which is why back() finds "c" and one
  // removal leaves size 1.
  headers.set("X-Multi", "c");
  EXPECT_EQ(headers.get_all("x-multi").size(), 1u);
  EXPECT_EQ(headers.fields().back().second, "c");
  EXPECT_EQ(headers.remove("X-MULTI"), 1u);
  EXPECT_EQ(headers.size(), 1u);
}

// With room reserved, the fields added up to that count stay where they are; an answer made by
// HttpResponse::json or ::text has room for the fields the Server's layers add to it.
TEST(HttpHeaders, FieldsAddedWithinTheRoomReservedStayWhereTheyAre) {
  HttpHeaders headers;
  headers.reserve(4);
  headers.add("a", "1");
  // The address stands for the storage: if a later add() had to grow the list, the first field
  // would move and the comparison below would fail.
  const HttpHeaders::Field* first = &headers.fields().front();
  for (const char* name : {"b", "c", "d"}) headers.add(name, "2");
  EXPECT_EQ(&headers.fields().front(), first);
  EXPECT_EQ(headers.size(), 4u);
  EXPECT_EQ(headers.get("d"), "2");

  // Lambdas without captures convert to function pointers, so one loop can test both factories.
  HttpResponse (*const makers[])() = {[] { return HttpResponse::json(200, std::string("{}")); },
                                      [] { return HttpResponse::text(200, "x"); }};
  for (const auto make : makers) {
    HttpResponse answer = make();
    const HttpHeaders::Field* content_type = &answer.headers.fields().front();
    // Five distinct names that are absent from a fresh answer, so each set() appends a field
    // instead of replacing one.
    for (const char* name : {"x-wexo-invocation-id", "x-request-id", "access-control-allow-origin", "vary",
                             "access-control-expose-headers"}) {
      answer.headers.set(name, "v");
    }
    EXPECT_EQ(&answer.headers.fields().front(), content_type);
    // The content type plus the five names above.
    EXPECT_EQ(answer.headers.size(), 6u);
  }
}

TEST(HttpHeaders, FindsInvalidNamesAndValues) {
  struct Case {
    std::string name;
    std::string value;
    bool valid;
  };
  // CR, LF and NUL make a value invalid, while tab, other control bytes and high bytes pass. The
  // rows probe the neighbours: 0x0b and 0x0c sit between LF and CR, and 0x8a and 0x8d are LF and
  // CR with the top bit set. The NUL row passes its length, 3, because a plain literal would end
  // at "a". A name must not be empty or hold a space or colon.
  const std::vector<Case> cases = {
      {"Authorization", "Bearer abc", true},
      {"x-empty", "", true},
      {"x-cr", "a\rb", false},
      {"x-lf", "a\nb", false},
      {"x-nul", std::string("a\0b", 3), false},
      {"x-tab", "a\tb", true},
      {"x-below-cr", "\x01\x0b\x0c", true},
      {"x-high", "\x8a\x8d\x80", true},
      {"bad name", "v", false},
      {"", "v", false},
      {"x:colon", "v", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpHeaders headers{{c.name, c.value}};
    EXPECT_EQ(headers.first_invalid() == nullptr, c.valid);
  }
}

// The largest accepted value is 2^64-1. One more must give no length instead of wrapping round to
// 0, and signs, spaces, lists and hex are refused instead of being read up to the first odd
// character.
TEST(HttpHeaders, ReadsAContentLengthOfDigitsOnly) {
  const struct {
    const char* value;
    std::optional<std::uint64_t> length;
  } cases[] = {{"0", 0},
               {"65536", 65536},
               {"18446744073709551615", UINT64_MAX},
               {"18446744073709551616", std::nullopt},
               {"", std::nullopt},
               {"-1", std::nullopt},
               {"+1", std::nullopt},
               {" 1", std::nullopt},
               {"1 ", std::nullopt},
               {"1,1", std::nullopt},
               {"0x10", std::nullopt}};
  // Whole optionals are compared, so a length of 0 and no length stay distinct results.
  for (const auto& c : cases) EXPECT_EQ(parse_content_length(c.value), c.length) << '"' << c.value << '"';
}

// An IPv6 address needs brackets and an IPv4 address must not have them, the port is required, and
// host names are not resolved. Port 70000 has to be refused, since cut to 16 bits it would pass as
// 4464.
TEST(SocketAddress, ParsesAndPrintsBothFamilies) {
  struct Case {
    std::string text;
    bool ok;
    std::string ip;
    std::uint16_t port;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:6790", true, "127.0.0.1", 6790},
      {"[::1]:443", true, "::1", 443},
      {"0.0.0.0:0", true, "0.0.0.0", 0},
      {"[::ffff:1.2.3.4]:80", true, "::ffff:1.2.3.4", 80},
      {"127.0.0.1", false, "", 0},
      {"::1:80", false, "", 0},
      {"[127.0.0.1]:80", false, "", 0},
      {"localhost:80", false, "", 0},
      {"127.0.0.1:70000", false, "", 0},
      {"127.0.0.1:", false, "", 0},
      {"[::1]80", false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = SocketAddress::parse(c.text);
    ASSERT_EQ(parsed.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(parsed->ip, c.ip);
    EXPECT_EQ(parsed->port, c.port);
    // Printing must give back the exact input, including the brackets that the ip field leaves
    // out.
    EXPECT_EQ(parsed->to_string(), c.text);
  }
  EXPECT_TRUE(is_ip_literal("::1"));
  EXPECT_TRUE(is_ip_literal("10.0.0.1"));
  EXPECT_FALSE(is_ip_literal("localhost"));
}

TEST(HttpRequest, SplitsTheTargetAndRecognisesWebSocketUpgrades) {
  HttpRequest request;
  request.target = "/v1/apps?limit=5&x=1";
  EXPECT_EQ(request.path(), "/v1/apps");
  EXPECT_EQ(request.query(), "limit=5&x=1");
  // Path and query follow the current target, so assigning a new one is enough. A target without a
  // question mark has an empty query.
  request.target = "/plain";
  EXPECT_EQ(request.query(), "");

  struct Case {
    std::string method;
    std::string connection;
    std::string upgrade;
    bool expected;
  };
  // An upgrade needs GET, an Upgrade token somewhere in the Connection list, and websocket in any
  // letter case. Each refused row breaks just one of these.
  const std::vector<Case> cases = {
      {"GET", "Upgrade", "websocket", true},   {"GET", "keep-alive, Upgrade", "WebSocket", true},
      {"POST", "Upgrade", "websocket", false}, {"GET", "keep-alive", "websocket", false},
      {"GET", "Upgrade", "h2c", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.connection + " / " + c.upgrade);
    HttpRequest upgrade;
    upgrade.method = c.method;
    upgrade.headers = {{"Connection", c.connection}, {"Upgrade", c.upgrade}};
    EXPECT_EQ(upgrade.is_websocket_upgrade(), c.expected);
  }
}

TEST(Multipart, EncodesAndParsesBack) {
  MultipartForm form;
  // The file data holds a NUL, a line break and two dashes, so it would be cut short by code that
  // stops at NUL or takes any dashed line for a boundary. The length 10 keeps the bytes after the
  // NUL.
  form.text("model", "whisper-1").file("file", "clip \"one\".wav", "audio/wav", std::string("RIFF\0\r\n--x", 10));
  auto encoded = form.encode();
  ASSERT_TRUE(encoded) << encoded->body;
  EXPECT_TRUE(encoded->content_type.starts_with("multipart/form-data; boundary="));
  auto parts = parse_multipart_form(encoded->content_type, encoded->body);
  ASSERT_TRUE(parts) << parts.error().message;
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0].name, "model");
  EXPECT_EQ((*parts)[0].data, "whisper-1");
  EXPECT_FALSE((*parts)[0].filename);
  EXPECT_EQ((*parts)[1].name, "file");
  // Quotes in a file name are written as %22 and the parser leaves them so; the name does not
  // return to its first form.
  EXPECT_EQ((*parts)[1].filename, "clip %22one%22.wav");
  EXPECT_EQ((*parts)[1].content_type, "audio/wav");
  EXPECT_EQ((*parts)[1].data, std::string("RIFF\0\r\n--x", 10));
}

TEST(Multipart, RefusesControlCharactersInFieldHeaders) {
  // The field name, the file name and the content type are tried in turn. The builder calls accept
  // them and the refusal comes from encode(), so its result has to be checked.
  const std::vector<MultipartForm> cases = {
      MultipartForm().text("a\r\nInjected: 1", "v"),
      MultipartForm().file("f", "name\n.wav", "audio/wav", "x"),
      MultipartForm().file("f", "a.wav", std::string("audio/wav\0", 10), "x"),
  };
  for (const auto& form : cases) {
    auto encoded = form.encode();
    ASSERT_FALSE(encoded);
    EXPECT_EQ(encoded.error().code, NetErrc::invalid_argument);
  }
}

TEST(Multipart, RefusesMalformedBodies) {
  const std::string type = "multipart/form-data; boundary=b";
  // In order: another media type, no boundary parameter, a body without the boundary, a part that
  // is not closed, and a part without a name.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"text/plain", "--b\r\n\r\nx\r\n--b--"},
      {"multipart/form-data", "--b\r\n\r\nx\r\n--b--"},
      {type, "no boundary at all"},
      {type, "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nunterminated"},
      {type, "--b\r\nContent-Disposition: form-data\r\n\r\nx\r\n--b--"},
  };
  for (const auto& [content_type, body] : cases) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(parse_multipart_form(content_type, body));
  }
  // The quotes around the boundary are syntax, so the delimiter in the body is --q q with its
  // space.
  auto quoted = parse_multipart_form("multipart/form-data; boundary=\"q q\"",
                                     "--q q\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--q q--\r\n");
  ASSERT_TRUE(quoted);
  ASSERT_EQ(quoted->size(), 1u);
  EXPECT_EQ(quoted->front().data, "1");
}

}  // namespace http_values_test
}  // namespace wexo::net
