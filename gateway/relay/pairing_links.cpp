/*
 * Builds the pairing links by parsing an address, checking its scheme and replacing parts of the
 * parsed form, so that a bad address ends in an error text and not in a broken link.
 */
#include "gateway/relay/pairing_links.hpp"

#include "common/text/unicode.hpp"
#include "common/url/url.hpp"

namespace wexo::gateway {
namespace {

bool is_http_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

}  // namespace

std::string form_urlencode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Three output bytes per input byte is the worst case. For example "a b/c" becomes "a+b%2Fc":
  // the slash is 0x2F, whose halves 2 and 15 pick '2' and 'F'.
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    // Without the cast, bytes above 0x7F would be negative where char is signed and index outside
    // kHex.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

Result<std::string, std::string> pairing_page_url(std::string_view dashboard_url, std::string_view claim_token) {
  static constexpr std::string_view kInvalid = "dashboard URL must be a valid HTTP or HTTPS URL";
  auto parsed = Url::parse(trim_whitespace(dashboard_url));
  if (!parsed || !is_http_scheme(parsed->scheme()) || parsed->has_credentials()) {
    return unexpected(std::string(kInvalid));
  }
  const Url page =
      parsed->with_path("/pair").without_query().with_fragment("claim_token=" + form_urlencode(claim_token));
  return page.serialize();
}

Result<std::string, std::string> resolve_pairing_url(std::string_view server_url, std::string_view pairing_url) {
  // A relative link does not parse on its own and falls through; for an absolute one server_url is
  // not looked at.
  if (auto absolute = Url::parse(pairing_url)) {
    if (!is_http_scheme(absolute->scheme()))
      return unexpected(std::string("Gateway pairing URL must use HTTP or HTTPS"));
    return absolute->serialize();
  }
  auto server = Url::parse(server_url);
  if (!server) return unexpected(std::string("server URL must be a valid HTTP or HTTPS URL"));
  if (!is_http_scheme(server->scheme())) return unexpected(std::string("server URL must use HTTP or HTTPS"));
  // With the path reset to "/", a relative "pair" resolves to "/pair" even when the server address
  // has the path "/api/v1/".
  const Url base = server->with_path("/").without_query().without_fragment();
  auto resolved = base.resolve(pairing_url);
  if (!resolved) return unexpected(std::string("Gateway pairing URL is invalid"));
  return resolved->serialize();
}

}  // namespace wexo::gateway
