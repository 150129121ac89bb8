#pragma once
// The one URL type of the system: parsing, reading, editing and serializing absolute URLs with the
// rules browsers apply (the WHATWG URL Standard), checked against Boost.URL's RFC 3986 grammar.
//
//   WEXO_TRY(Url url, Url::parse(" HTTP://Ext.local:80 "));   // error text on failure
//   url.serialize();                                           // "http://ext.local/"
//   url.with_scheme("ws")->join("v1/agent-gateway/connect");   // "ws://ext.local/v1/agent-gateway/connect"
//
// A Url is an immutable value holding its normalised parts and its serialization; editing returns a
// new Url. Every accessor returns text exactly as it appears in serialize() (percent-encoded).
//
// What parsing normalises, as browsers do:
//  - surrounding C0 control characters and spaces are ignored; the scheme is lower-cased;
//  - the special schemes http, https, ws, wss and ftp always have a host (empty: "empty host"); any
//    number of "/" or "\" may follow "scheme:" ("http:h", "http:\\h" mean "http://h/"), and "\" reads
//    as "/" up to the query;
//  - user information ends at the last "@" of the authority; an empty user name and password vanish;
//  - the port must be decimal (leading zeros allowed) and at most 65535; the scheme's default port
//    (http/ws 80, https/wss 443, ftp 21) is dropped;
//  - an IPv6 host is written in brackets in its canonical form ("[0:0::1]" -> "[::1]",
//    "[::ffff:127.0.0.1]" -> "[::ffff:7f00:1]");
//  - the host of a special scheme is percent-decoded and lower-cased ("%6C%4FCALHOST" -> "localhost");
//    when its last label is a number it is an IPv4 address in any form browsers accept and is written
//    dotted-decimal ("127.1", "0x7f.1", "0177.0.0.1", "2130706433" -> "127.0.0.1"); a malformed one
//    ("1.2.3.256", "09.1") fails with "invalid IPv4 address";
//  - dot segments are removed from hierarchical paths, also when percent-encoded ("%2e", ".%2E"), and
//    never climb above the root; the path of a special scheme is at least "/";
//  - characters RFC 3986 does not allow raw in the user information, path, query or fragment (space,
//    quotes, "<", ">", "{", "}", "|", "^", "`", "#" in a fragment, a "%" not followed by two hex
//    digits, non-ASCII bytes, other controls) are percent-encoded with upper-case hex digits.
//
// What parsing refuses, where browsers would repair or accept (so that no host check can be fooled by
// a text the network stack reads differently):
//  - a tab, line feed or carriage return anywhere inside the text (browsers silently delete them);
//  - a non-ASCII host, also when percent-encoded (no IDNA mapping; "xn--" names pass as written):
//    "invalid international domain name";
//  - in a special scheme, a host character other than ASCII letters, digits, "-", "_" and "." after
//    percent-decoding: "invalid domain character";
//  - an IPv6 literal that is not a plain IPv6 address (zone identifiers, IPvFuture): "invalid IPv6 address";
//  - hosts of other schemes are kept as written (not lower-cased or decoded), as browsers do; they still
//    may not contain space, "#", "/", ":", "<", ">", "?", "@", "[", "\", "]", "^" or "|".
// The "file" scheme gets no special treatment. Relative resolution gives the browsers' results
// ("http:x" against an http base is relative, as in browsers).
//
// Read URL texts only through this type. In particular do not hand a serialization to Boost.URL 1.81
// for reading again: it reads a name that begins with a dotted quad ("127.0.0.1.example.com") as that
// IPv4 address followed by a path (boostorg/url#755); this type guards against that internally.
//
// Error texts are the parser's descriptions: "relative URL without a base", "empty host",
// "invalid port number", "invalid IPv4 address", "invalid IPv6 address", "invalid domain character",
// "invalid international domain name", "relative URL with a cannot-be-a-base base",
// "URL contains a tab or line break", "invalid URL syntax".

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace wexo {

class Url {
 public:
  enum class HostKind {
    none,    // no authority ("localhost:6790", "mailto:a@b")
    empty,   // an authority with an empty host, other schemes only ("sqlite:///data.db")
    domain,  // a name of a special scheme, lower-cased
    ipv4,    // dotted-decimal
    ipv6,    // in brackets
    opaque,  // the host of another scheme, as written
  };

  // Parses an absolute URL; fails with the parser's description.
  static Result<Url, std::string> parse(std::string_view text);
  // Resolves a reference (absolute, "//host...", "/path", "path", "?query", "#fragment", "") against
  // this URL.
  Result<Url, std::string> resolve(std::string_view reference) const;

  const std::string& serialize() const noexcept { return href_; }

  std::string_view scheme() const noexcept { return parts_.scheme; }
  bool is_special() const noexcept;

  std::string_view username() const noexcept { return parts_.username; }
  std::string_view password() const noexcept { return parts_.password; }
  bool has_credentials() const noexcept { return !parts_.username.empty() || !parts_.password.empty(); }

  bool has_host() const noexcept { return parts_.host_kind != HostKind::none; }
  HostKind host_kind() const noexcept { return parts_.host_kind; }
  // The serialized host: "example.com", "127.0.0.1", "[::1]"; empty without a host.
  std::string_view host() const noexcept { return parts_.host; }
  // The host without the brackets of an IPv6 literal: "::1".
  std::string_view host_unbracketed() const noexcept;
  // The address bytes of an IP host, in network order.
  std::optional<std::array<std::uint8_t, 4>> ipv4() const noexcept;
  std::optional<std::array<std::uint8_t, 16>> ipv6() const noexcept;

  // The port written in the URL; absent when none was written or it is the scheme's default.
  std::optional<std::uint16_t> port() const noexcept { return parts_.port; }
  // port(), else the scheme's default port; absent for other schemes without a port.
  std::optional<std::uint16_t> port_or_default() const noexcept;

  // The path: "/" at least for special schemes, "" or "/..." for others with a host, and the opaque
  // rest of the text for URLs such as "mailto:a@b" or "localhost:6790" (path "6790").
  std::string_view path() const noexcept { return parts_.path; }
  bool has_opaque_path() const noexcept { return parts_.opaque_path; }

  // A bare "?" or "#" counts as present, with an empty value.
  bool has_query() const noexcept { return parts_.query.has_value(); }
  std::string_view query() const noexcept {
    return parts_.query ? std::string_view(*parts_.query) : std::string_view();
  }
  bool has_fragment() const noexcept { return parts_.fragment.has_value(); }
  std::string_view fragment() const noexcept {
    return parts_.fragment ? std::string_view(*parts_.fragment) : std::string_view();
  }

  // "scheme://host[:port]" for the special schemes, "null" for every other URL.
  std::string origin() const;

  // The same URL under another scheme, as a browser's scheme change does: a port that is the new
  // scheme's default is dropped. Refused (error text) for an invalid scheme name and for a change
  // between a special and a non-special scheme.
  Result<Url, std::string> with_scheme(std::string_view scheme) const;
  // The path replaced (dot segments resolved, "/" put in front when missing, "?" and "#" encoded).
  // A URL with an opaque path is returned unchanged.
  Url with_path(std::string_view path) const;
  // The path with every trailing "/" removed, one "/", then `path` with every leading "/" removed:
  // "https://h/base/".join("/v1/x") is "https://h/base/v1/x". Query and fragment are kept.
  Url join(std::string_view path) const;
  // Query and fragment replaced (text without the "?" or "#"; an empty text is a bare "?" or "#").
  Url with_query(std::string_view query) const;
  Url without_query() const;
  Url with_fragment(std::string_view fragment) const;
  Url without_fragment() const;

  friend bool operator==(const Url& a, const Url& b) noexcept { return a.href_ == b.href_; }

  // The normalised parts; building blocks of the implementation, not for callers.
  struct Parts {
    std::string scheme;
    std::string username;
    std::string password;
    HostKind host_kind = HostKind::none;
    std::string host;
    std::array<std::uint8_t, 16> address{};  // IPv4 in the first 4 bytes, or IPv6
    std::optional<std::uint16_t> port;
    std::string path;
    bool opaque_path = false;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
  };

 private:
  explicit Url(Parts parts);
  // A copy with `change(parts)` applied.
  template <typename Change>
  Url edited(Change&& change) const {
    Parts parts = parts_;
    change(parts);
    return Url(std::move(parts));
  }

  Parts parts_;
  std::string href_;
};

// True for http, https, ws, wss and ftp (lower-case names).
bool is_special_scheme(std::string_view scheme) noexcept;
// 80 for http and ws, 443 for https and wss, 21 for ftp; absent for every other scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept;

// `text` without every trailing "/": how configured addresses are stored ("https://h//" -> "https://h").
inline std::string_view without_trailing_slashes(std::string_view text) noexcept {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

}  // namespace wexo
