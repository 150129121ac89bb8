/*
 * Serializes a URL from its normalised parts, answers questions about them and derives edited
 * copies. An edit copies the parts, changes what it must and goes through the private constructor,
 * which writes the text anew, so parts and text stay in step. Editing does not parse again, so
 * each method has to validate, encode or normalise its input before storing it.
 */
#include "common/url/url.hpp"

#include <algorithm>

#include "common/url/url_errors.hpp"
#include "common/url/url_serialize.hpp"
#include "common/url/url_text.hpp"

namespace wexo {

using url_detail::percent_encode;
using url_detail::UrlPart;

// Having a default port is what makes a scheme special, so an entry added to default_port() also
// changes how hosts, backslashes and origins are handled.
bool is_special_scheme(std::string_view scheme) noexcept { return default_port(scheme).has_value(); }

std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

namespace url_detail {

std::string serialize_parts(const Url::Parts& parts) {
  std::string href = parts.scheme;
  href.push_back(':');
  if (parts.host_kind != Url::HostKind::none) {
    href += "//";
    // A password without a user name still needs the "@": password "p" alone is written ":p@".
    if (!parts.username.empty() || !parts.password.empty()) {
      href += parts.username;
      if (!parts.password.empty()) {
        href.push_back(':');
        href += parts.password;
      }
      href.push_back('@');
    }
    href += parts.host;
    if (parts.port) {
      href.push_back(':');
      href += std::to_string(*parts.port);
    }
  } else if (!parts.opaque_path && parts.path.starts_with("//")) {
    href += "/.";  // keeps the path from reading as an authority
  }
  href += parts.path;
  if (parts.query) {
    href.push_back('?');
    href += *parts.query;
  }
  if (parts.fragment) {
    href.push_back('#');
    href += *parts.fragment;
  }
  return href;
}

}  // namespace url_detail

// The text is built from the member parts_, not from the moved-from parameter. This relies on
// parts_ being declared before href_ in the class.
Url::Url(Parts parts) : parts_(std::move(parts)), href_(url_detail::serialize_parts(parts_)) {}

bool Url::is_special() const noexcept { return is_special_scheme(parts_.scheme); }

std::string_view Url::host_unbracketed() const noexcept {
  std::string_view host = parts_.host;
  if (parts_.host_kind == HostKind::ipv6) host = host.substr(1, host.size() - 2);
  return host;
}

std::optional<std::array<std::uint8_t, 4>> Url::ipv4() const noexcept {
  if (parts_.host_kind != HostKind::ipv4) return std::nullopt;
  std::array<std::uint8_t, 4> address;
  std::copy_n(parts_.address.begin(), address.size(), address.begin());
  return address;
}

std::optional<std::array<std::uint8_t, 16>> Url::ipv6() const noexcept {
  if (parts_.host_kind != HostKind::ipv6) return std::nullopt;
  return parts_.address;
}

std::optional<std::uint16_t> Url::port_or_default() const noexcept {
  return parts_.port ? parts_.port : default_port(parts_.scheme);
}

std::string Url::origin() const {
  if (!is_special()) return "null";
  std::string origin = parts_.scheme + "://" + parts_.host;
  if (parts_.port) origin += ":" + std::to_string(*parts_.port);
  return origin;
}

Result<Url, std::string> Url::with_scheme(std::string_view scheme) const {
  if (!url_detail::is_valid_scheme(scheme)) return url_detail::fail(url_detail::kInvalidScheme);
  Parts parts = parts_;
  parts.scheme = url_detail::to_lower_ascii(scheme);
  // Host and path were normalised by the rules of the old kind, and nothing here would redo that
  // for the other kind.
  if (is_special_scheme(parts.scheme) != is_special()) {
    return url_detail::fail(url_detail::kSchemeKindChange);
  }
  if (parts.port && parts.port == default_port(parts.scheme)) parts.port.reset();
  return Url(std::move(parts));
}

Url Url::with_path(std::string_view path) const {
  if (parts_.opaque_path) return *this;
  // "?" and "#" are data here: the segment encoding writes them as %3F and %23.
  std::string text(path);
  // This has to come before the check for a leading slash; otherwise "\a" would first get a "/"
  // and then end up as "//a".
  if (is_special()) std::replace(text.begin(), text.end(), '\\', '/');
  if (!text.empty() && text.front() != '/') text.insert(text.begin(), '/');
  return edited([&](Parts& parts) { parts.path = url_detail::normalize_path(text, is_special()); });
}

Url Url::join(std::string_view path) const {
  std::string_view base = parts_.path;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // A base path of "/" has been trimmed to nothing, so joining "x" gives "/x". An empty argument
  // still leaves the added slash: "/base" becomes "/base/".
  std::string joined(base);
  joined.push_back('/');
  joined += path;
  return with_path(joined);
}

Url Url::with_query(std::string_view query) const {
  return edited([&](Parts& parts) { parts.query = percent_encode(query, UrlPart::query); });
}

Url Url::without_query() const {
  return edited([](Parts& parts) { parts.query.reset(); });
}

Url Url::with_fragment(std::string_view fragment) const {
  return edited([&](Parts& parts) { parts.fragment = percent_encode(fragment, UrlPart::fragment); });
}

Url Url::without_fragment() const {
  return edited([](Parts& parts) { parts.fragment.reset(); });
}

}  // namespace wexo
