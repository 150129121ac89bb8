// Url::parse and Url::resolve: the browser-style reading of a text into normalised parts, with the
// result checked against Boost.URL's RFC 3986 grammar before it is handed out.

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <charconv>

#include "common/url/url.hpp"
#include "common/url/url_errors.hpp"
#include "common/url/url_host.hpp"
#include "common/url/url_serialize.hpp"
#include "common/url/url_text.hpp"

namespace wexo {

using url_detail::fail;
using url_detail::percent_encode;
using url_detail::UrlPart;

namespace {

// Digits only, at most 65535; an empty port is no port.
Result<std::optional<std::uint16_t>, std::string> parse_port(std::string_view text) {
  if (text.empty()) return std::optional<std::uint16_t>();
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > 65535) return fail(url_detail::kInvalidPort);
  return std::optional<std::uint16_t>(static_cast<std::uint16_t>(value));
}

// Splits "userinfo@host:port" (the last "@" ends the user information) into `parts`.
Result<void, std::string> parse_authority(std::string_view authority, bool special, Url::Parts& parts) {
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const std::size_t colon = userinfo.find(':');
    parts.username = percent_encode(userinfo.substr(0, colon), UrlPart::userinfo);
    if (colon != std::string_view::npos) {
      parts.password = percent_encode(userinfo.substr(colon + 1), UrlPart::userinfo);
    }
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  const std::size_t host_end = authority.starts_with('[') ? authority.find(']') : 0;
  const std::size_t colon = authority.find(':', host_end == std::string_view::npos ? 0 : host_end);
  if (colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  // Only a bare "scheme://" of another scheme may leave the host empty; user information or a port
  // separator needs a host.
  const bool bare = at == std::string_view::npos && colon == std::string_view::npos;
  if (host.empty() && (special || !bare)) return fail(url_detail::kEmptyHost);
  WEXO_TRY(url_detail::ParsedHost parsed, url_detail::parse_host(host, special));
  WEXO_TRY(parts.port, parse_port(port));
  if (parts.port && parts.port == default_port(parts.scheme)) parts.port.reset();
  parts.host_kind = parsed.kind;
  parts.host = std::move(parsed.text);
  parts.address = parsed.address;
  return {};
}

// Boost.URL must read the serialization of `parts` exactly as the parts say; anything else is refused.
// Names are replaced by a neutral one first: Boost.URL 1.81 reads a name that begins with a dotted
// quad ("127.0.0.1.example.com") as that IPv4 address followed by a path. The characters allowed in
// names here cannot change the structure of the text, so the check loses nothing.
bool boost_reads_the_same(Url::Parts parts) {
  if (parts.host_kind == Url::HostKind::domain || parts.host_kind == Url::HostKind::opaque) parts.host = "h";
  const std::string href = url_detail::serialize_parts(parts);
  const auto parsed = boost::urls::parse_uri(href);
  if (!parsed) return false;
  const boost::urls::url_view& view = *parsed;
  const bool has_host = parts.host_kind != Url::HostKind::none;
  if (view.scheme() != parts.scheme || view.has_authority() != has_host) return false;
  std::string path = parts.path;
  if (has_host) {
    const std::string port = parts.port ? std::to_string(*parts.port) : std::string();
    if (view.encoded_host() != parts.host || view.has_port() != parts.port.has_value() || view.port() != port ||
        view.encoded_user() != parts.username || view.encoded_password() != parts.password) {
      return false;
    }
  } else if (!parts.opaque_path && path.starts_with("//")) {
    path = "/." + path;
  }
  const std::string_view query = parts.query ? std::string_view(*parts.query) : std::string_view();
  const std::string_view fragment = parts.fragment ? std::string_view(*parts.fragment) : std::string_view();
  return view.encoded_path() == path && view.has_query() == parts.query.has_value() && view.encoded_query() == query &&
         view.has_fragment() == parts.fragment.has_value() && view.encoded_fragment() == fragment;
}

}  // namespace

Result<Url, std::string> Url::parse(std::string_view input) {
  const std::string_view text = url_detail::trim_controls_and_spaces(input);
  if (url_detail::has_tab_or_line_break(text)) return fail(url_detail::kLineBreak);
  const auto scheme = url_detail::leading_scheme(text);
  if (!scheme) return fail(url_detail::kNoBase);

  Parts parts;
  parts.scheme = url_detail::to_lower_ascii(*scheme);
  const bool special = is_special_scheme(parts.scheme);
  std::string rest(text.substr(scheme->size() + 1));
  bool has_authority = false;
  if (special) {
    rest = url_detail::backslashes_as_slashes(rest);
    rest.erase(0, rest.find_first_not_of('/'));
    has_authority = true;
  } else if (rest.starts_with("//")) {
    rest.erase(0, 2);
    has_authority = true;
  }
  std::string_view remaining = rest;
  if (has_authority) {
    const std::size_t end = remaining.find_first_of("/?#");
    WEXO_CHECK(parse_authority(remaining.substr(0, end), special, parts));
    remaining.remove_prefix(end == std::string_view::npos ? remaining.size() : end);
  }

  const std::size_t fragment_at = remaining.find('#');
  if (fragment_at != std::string_view::npos) {
    parts.fragment = percent_encode(remaining.substr(fragment_at + 1), UrlPart::fragment);
    remaining = remaining.substr(0, fragment_at);
  }
  const std::size_t query_at = remaining.find('?');
  if (query_at != std::string_view::npos) {
    parts.query = percent_encode(remaining.substr(query_at + 1), UrlPart::query);
    remaining = remaining.substr(0, query_at);
  }
  if (has_authority || remaining.starts_with('/')) {
    parts.path = url_detail::normalize_path(remaining, special);
  } else {
    parts.opaque_path = true;
    parts.path = percent_encode(remaining, UrlPart::opaque_path);
  }

  if (!boost_reads_the_same(parts)) return fail(url_detail::kInvalidSyntax);
  return Url(std::move(parts));
}

Result<Url, std::string> Url::resolve(std::string_view input) const {
  const std::string_view text = url_detail::trim_controls_and_spaces(input);
  if (url_detail::has_tab_or_line_break(text)) return fail(url_detail::kLineBreak);
  std::string_view relative = text;
  if (const auto scheme = url_detail::leading_scheme(text)) {
    // "http:x" against an http base is relative, as in browsers; any other scheme makes it absolute.
    if (!is_special() || url_detail::to_lower_ascii(*scheme) != parts_.scheme) return parse(text);
    relative.remove_prefix(scheme->size() + 1);
    if (url_detail::backslashes_as_slashes(relative).starts_with("//")) return parse(text);
  }
  if (parts_.opaque_path) {
    if (relative.starts_with('#')) return with_fragment(relative.substr(1));
    return fail(url_detail::kOpaqueBase);
  }
  const std::string reference = is_special() ? url_detail::backslashes_as_slashes(relative) : std::string(relative);
  if (reference.starts_with("//")) return parse(parts_.scheme + ":" + reference);

  // Encode the reference part by part so Boost.URL accepts it, then let it merge the two.
  std::string_view remaining = reference;
  std::string encoded;
  const std::size_t path_end = remaining.find_first_of("?#");
  const std::string_view path = remaining.substr(0, path_end);
  const std::size_t first_colon = path.find(':');
  if (first_colon != std::string_view::npos && path.substr(0, first_colon).find('/') == std::string_view::npos) {
    encoded = "./";  // "a:b" would read as a scheme
  }
  encoded += percent_encode(path, UrlPart::opaque_path);
  remaining.remove_prefix(path.size());
  const std::size_t fragment_at = remaining.find('#');
  if (remaining.starts_with('?')) {
    encoded += "?" + percent_encode(remaining.substr(1, fragment_at == std::string_view::npos ? std::string_view::npos
                                                                                              : fragment_at - 1),
                                    UrlPart::query);
  }
  if (fragment_at != std::string_view::npos) {
    encoded += "#" + percent_encode(remaining.substr(fragment_at + 1), UrlPart::fragment);
  }

  // Boost.URL merges paths, queries and fragments only: it sees a neutral authority (it misreads some
  // names, see boost_reads_the_same) and the result gets this URL's own authority back.
  Parts probe = parts_;
  probe.username.clear();
  probe.password.clear();
  probe.port.reset();
  if (probe.host_kind != HostKind::none) {
    probe.host_kind = HostKind::domain;
    probe.host = "h";
  }
  const std::string probe_text = url_detail::serialize_parts(probe);  // base_view points into it
  const auto base_view = boost::urls::parse_uri(probe_text);
  const auto reference_view = boost::urls::parse_relative_ref(encoded);
  if (!base_view || !reference_view) return fail(url_detail::kInvalidSyntax);
  boost::urls::url resolved;
  if (!boost::urls::resolve(*base_view, *reference_view, resolved) || resolved.has_authority() != has_host()) {
    return fail(url_detail::kInvalidSyntax);
  }

  Parts origin = parts_;
  origin.path.clear();
  origin.query.reset();
  origin.fragment.reset();
  std::string merged = url_detail::serialize_parts(origin);
  if (!has_host() && resolved.encoded_path().starts_with("//")) merged += "/.";
  merged += resolved.encoded_path();
  if (resolved.has_query()) merged += "?" + std::string(resolved.encoded_query());
  // The fragment is always the reference's (Boost.URL 1.81 keeps the base's when it has none).
  if (fragment_at != std::string_view::npos) merged += "#" + std::string(resolved.encoded_fragment());
  return parse(merged);
}

}  // namespace wexo
