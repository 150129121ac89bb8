#include "server/runtime_extensions/launch_origins.hpp"

#include <algorithm>
#include <optional>

#include "common/text/unicode.hpp"

namespace wexo::server::runtime_extensions {

namespace {

constexpr std::string_view kInvalidOrigin = "allowed origin is invalid";
constexpr std::string_view kNotHttpOrigin = "allowed origin must be an HTTP or HTTPS origin";

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Unreserved characters, sub-delimiters and "%": what a host name or user information may hold.
bool is_name_char(char c) {
  return is_alpha(c) || is_digit(c) || std::string_view("-._~!$&'()*+,;=%").find(c) != std::string_view::npos;
}
// Everything a request target may hold (a fragment is no part of one).
bool is_target_char(char c) { return is_name_char(c) || std::string_view(":/?[]@").find(c) != std::string_view::npos; }

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

// A request target taken apart: the absolute form (scheme "://" [authority] then path and query),
// the authority form (host and port), a path starting with "/", or "*".
struct RequestTarget {
  std::string_view scheme;    // the absolute form's alone
  std::string_view userinfo;  // with its "@"
  std::string_view host;      // none for a path, "*" or an absolute form without authority
  std::string_view port;      // digits, without the ":"
  unsigned port_number = 0;
  std::string_view path;
  bool has_query = false;
};

bool read_port(std::string_view digits, RequestTarget& out) {
  if (digits.empty() || digits.size() > 5) return false;
  unsigned value = 0;
  for (char c : digits) {
    if (!is_digit(c)) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return false;
  out.port = digits;
  out.port_number = value;
  return true;
}

// host [":" port]; the host a name or a bracketed IPv6 literal.
bool read_host_port(std::string_view text, RequestTarget& out) {
  std::string_view rest;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    for (char c : text.substr(1, close - 1)) {
      if (!is_hex(c) && c != ':' && c != '.') return false;
    }
    out.host = text.substr(0, close + 1);
    rest = text.substr(close + 1);
  } else {
    const auto colon = std::min(text.find(':'), text.size());
    out.host = text.substr(0, colon);
    rest = text.substr(colon);
    if (out.host.empty() || !std::all_of(out.host.begin(), out.host.end(), is_name_char)) return false;
  }
  if (rest.empty()) return true;
  return rest.front() == ':' && read_port(rest.substr(1), out);
}

bool read_authority(std::string_view authority, RequestTarget& out) {
  const auto at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    if (!std::all_of(userinfo.begin(), userinfo.end(), [](char c) { return is_name_char(c) || c == ':'; })) {
      return false;
    }
    out.userinfo = authority.substr(0, at + 1);
    authority.remove_prefix(at + 1);
  }
  return read_host_port(authority, out);
}

bool is_scheme(std::string_view text) {
  if (text.empty() || !is_alpha(text.front())) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; });
}

std::optional<RequestTarget> parse_request_target(std::string_view text) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), is_target_char)) return std::nullopt;
  RequestTarget target;
  if (text == "*") return target;
  std::string_view rest = text;  // path and query
  if (text.front() != '/') {
    const auto separator = text.find("://");
    if (separator == std::string_view::npos) {
      if (!read_host_port(text, target)) return std::nullopt;
      return target;
    }
    target.scheme = text.substr(0, separator);
    if (!is_scheme(target.scheme)) return std::nullopt;
    rest = text.substr(separator + 3);
    const auto authority_end = std::min(rest.find_first_of("/?"), rest.size());
    if (authority_end > 0 && !read_authority(rest.substr(0, authority_end), target)) return std::nullopt;
    rest.remove_prefix(authority_end);
  }
  const auto query = std::min(rest.find('?'), rest.size());
  target.path = rest.substr(0, query);
  target.has_query = query < rest.size();
  if (target.path.find_first_of("[]") != std::string_view::npos) return std::nullopt;
  return target;
}

}  // namespace

Result<std::string, ApiError> normalize_allowed_origin(std::string_view entry) {
  std::string_view text = trim_whitespace(entry);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  const std::optional<RequestTarget> target = parse_request_target(text);
  if (!target) return unexpected(ApiError::invalid(std::string(kInvalidOrigin)));

  const std::string scheme = lower_ascii(target->scheme);
  const bool http = scheme == "http";
  if ((!http && scheme != "https") || target->host.empty() || (!target->path.empty() && target->path != "/") ||
      target->has_query) {
    return unexpected(ApiError::invalid(std::string(kNotHttpOrigin)));
  }
  // A browser names the page's origin without path, with scheme and host in lower case and without
  // the scheme's default port: stored in that form, the origin compares equal to what it sends.
  std::string origin = scheme + "://";
  origin += target->userinfo;
  origin += lower_ascii(target->host);
  if (!target->port.empty() && target->port_number != (http ? 80u : 443u)) {
    origin += ':';
    origin += target->port;
  }
  return origin;
}

Result<void, ApiError> check_launch_origin(const net::HttpHeaders& headers, const std::vector<std::string>& allowed) {
  if (allowed.empty()) return {};
  const std::optional<std::string_view> header = headers.get("origin");
  if (!header) return unexpected(ApiError::forbidden());
  for (char c : *header) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return unexpected(ApiError::forbidden());
  }
  std::string_view origin = *header;
  while (!origin.empty() && (origin.front() == ' ' || origin.front() == '\t')) origin.remove_prefix(1);
  while (!origin.empty() && (origin.back() == ' ' || origin.back() == '\t')) origin.remove_suffix(1);
  if (std::find(allowed.begin(), allowed.end(), origin) == allowed.end()) return unexpected(ApiError::forbidden());
  return {};
}

}  // namespace wexo::server::runtime_extensions
