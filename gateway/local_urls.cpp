#include "gateway/local_urls.hpp"

#include "common/platform/local_address.hpp"
#include "common/text/unicode.hpp"
#include "common/url/url.hpp"

#include <fmt/format.h>

namespace wexo::gateway {

bool is_loopback_url(std::string_view url) {
  auto parsed = Url::parse(trim_whitespace(url));
  if (!parsed || !parsed->has_host() || parsed->host().empty()) return false;
  return is_loopback_host(parsed->host_unbracketed());
}

Result<std::uint16_t, std::string> parse_port_number(std::string_view text) {
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint32_t value = 0;
  bool valid = !digits.empty();
  for (char c : digits) {
    if (c < '0' || c > '9') {
      valid = false;
      break;
    }
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) {
      valid = false;
      break;
    }
  }
  if (!valid) return unexpected(fmt::format("invalid OpenClaw Gateway port: {}", text));
  return static_cast<std::uint16_t>(value);
}

}  // namespace wexo::gateway
