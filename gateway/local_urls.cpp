/*
 * Parses local provider address text: whether a URL's host is loopback, and which port a number
 * names. Each check depends on its argument alone.
 */
#include "gateway/local_urls.hpp"

#include "common/platform/local_address.hpp"
#include "common/text/decimal_integer.hpp"
#include "common/text/unicode.hpp"
#include "common/url/url.hpp"

#include <fmt/format.h>

namespace wexo::gateway {

bool is_loopback_url(std::string_view url) {
  auto parsed = Url::parse(trim_whitespace(url));
  if (!parsed || !parsed->has_host() || parsed->host().empty()) return false;
  // The brackets of an IPv6 host are dropped first, so "[::1]" is tested as "::1".
  return is_loopback_host(parsed->host_unbracketed());
}

Result<std::uint16_t, std::string> parse_port_number(std::string_view text) {
  std::uint64_t value = 0;
  bool negative = false;
  const IntParse parsed = parse_decimal_integer(text, false, 0, 65535, value, negative);
  if (parsed != IntParse::ok)
    return unexpected(fmt::format("invalid OpenClaw Gateway port: {}", int_parse_message(parsed)));
  // The reader's upper bound of 65535 makes this narrowing lossless.
  return static_cast<std::uint16_t>(value);
}

}  // namespace wexo::gateway
