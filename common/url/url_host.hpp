#pragma once
// Internal to common/url: parsing and serializing the host of a URL.

#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/url/url.hpp"

namespace wexo::url_detail {

struct ParsedHost {
  Url::HostKind kind = Url::HostKind::none;
  std::string text;                        // as serialized
  std::array<std::uint8_t, 16> address{};  // IPv4 in the first 4 bytes, or IPv6
};

// The host text of an authority (between the user information and the port), percent-encoded as
// written. Special schemes get domains, IPv4 and IPv6; other schemes IPv6 or an opaque host.
Result<ParsedHost, std::string> parse_host(std::string_view input, bool special);

}  // namespace wexo::url_detail
