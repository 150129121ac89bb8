/*
 * Turns the host text of an authority into its kind, its serialized text and, for IP hosts, the
 * address bytes. A leading "[" selects IPv6 under any scheme. Otherwise a special scheme's host is
 * decoded, checked and lower-cased, then read as IPv4 or kept as a domain, while another scheme's
 * host becomes opaque or empty. Both IP branches write their text from the address bytes, so
 * different spellings of one address end up as the same text.
 */
#include "common/url/url_host.hpp"

#include <boost/url/ipv6_address.hpp>

#include <cstdint>
#include <optional>
#include <vector>

#include "common/url/percent_decode.hpp"
#include "common/url/url_errors.hpp"
#include "common/url/url_text.hpp"

namespace wexo::url_detail {
namespace {

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// There is at least one label even for an empty host, so callers may use back() unchecked. "a.b."
// gives "a", "b" and an empty label. The views point into the caller's text.
std::vector<std::string_view> split_labels(std::string_view host) {
  std::vector<std::string_view> labels;
  for (;;) {
    const std::size_t dot = host.find('.');
    labels.push_back(host.substr(0, dot));
    if (dot == std::string_view::npos) return labels;
    host.remove_prefix(dot + 1);
  }
}

// One part of a browser-style IPv4 address: decimal, octal with a leading "0", hex with "0x".
// Values beyond 32 bits saturate (they are refused later anyway).
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  // A bare "0x" leaves no digits and counts as 0; a single "0" stays decimal.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    const int digit = hex_value(c);
    // hex_value() accepts a to f whatever the radix, so the comparison with radix is what refuses
    // the 9 in "09".
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    value = value * radix + static_cast<unsigned>(digit);
    // Clamping in every round keeps the next multiplication within 64 bits, however long the part
    // is.
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;
  }
  return value;
}

// A host is an IPv4 address when its last label (a trailing "." aside) is a number.
bool ends_in_a_number(std::string_view host) {
  std::vector<std::string_view> labels = split_labels(host);
  if (labels.back().empty()) {
    if (labels.size() == 1) return false;
    labels.pop_back();
  }
  const std::string_view last = labels.back();
  // Digits are tested apart from the number parser so that "09", which is not valid octal, still
  // counts as a number. The host then fails in parse_ipv4() and does not pass as a domain.
  bool all_digits = !last.empty();
  for (char c : last) all_digits = all_digits && c >= '0' && c <= '9';
  return all_digits || parse_ipv4_number(last).has_value();
}

Result<ParsedHost, std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> labels = split_labels(host);
  // Without this, the trailing dot of "1.2.3.4." would count as a fifth label.
  if (labels.back().empty() && labels.size() > 1) labels.pop_back();
  if (labels.size() > 4) return fail(kInvalidIpv4);
  std::vector<std::uint64_t> numbers;
  for (std::string_view label : labels) {
    const auto number = parse_ipv4_number(label);
    if (!number) return fail(kInvalidIpv4);
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail(kInvalidIpv4);
  }
  // The last number fills the bytes the earlier ones left: "127.1" is 127.0.0.1.
  const unsigned last_bytes = static_cast<unsigned>(5 - numbers.size());
  // One to four numbers leave four to one bytes. In "1.2.65535" two bytes remain, the limit is
  // 65536 and the result is 1.2.255.255. The shifted one must be 64 bits wide because a single
  // number shifts it by 32.
  if (numbers.back() >= (std::uint64_t{1} << (8 * last_bytes))) return fail(kInvalidIpv4);
  std::uint32_t address = static_cast<std::uint32_t>(numbers.back());
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    // "127.1" gives 1 + (127 << 24) = 0x7F000001. The limit above keeps the last number out of the
    // bytes filled here.
    address += static_cast<std::uint32_t>(numbers[i]) << (8 * (3 - i));
  }
  ParsedHost parsed{Url::HostKind::ipv4, {}, {}};
  for (int i = 0; i < 4; ++i) {
    parsed.address[i] = static_cast<std::uint8_t>(address >> (8 * (3 - i)));
    if (i > 0) parsed.text.push_back('.');
    parsed.text += std::to_string(parsed.address[i]);
  }
  return parsed;
}

// Canonical text: lower-case hex pieces without leading zeros, the first longest run of two or more
// zero pieces written as "::".
std::string serialize_ipv6(const std::array<std::uint8_t, 16>& bytes) {
  std::array<unsigned, 8> pieces{};
  for (int i = 0; i < 8; ++i) pieces[i] = (unsigned{bytes[2 * i]} << 8) | bytes[2 * i + 1];
  // Starting at length 1 leaves a lone zero piece written as "0", and the strict comparison below
  // keeps the earlier of two equal runs.
  int best_start = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += "::";
      i += best_length - 1;
      continue;
    }
    // The "::" already separates both sides, so no colon follows it: pieces 1, six zeros, 1 give
    // "[1::1]".
    if (!out.empty() && out.back() != '[' && out.back() != ':') out.push_back(':');
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (pieces[i] >> shift) & 15;
      // The last digit is written even when zero, so a zero piece outside the run gives "0".
      if (digit != 0 || started || shift == 0) {
        out.push_back(kHex[digit]);
        started = true;
      }
    }
  }
  out.push_back(']');
  return out;
}

Result<ParsedHost, std::string> parse_ipv6(std::string_view bracketed) {
  // The size check also keeps the length minus 2 below from wrapping around for a lone "[".
  if (bracketed.size() < 2 || bracketed.back() != ']') return fail(kInvalidIpv6);
  const auto address = boost::urls::parse_ipv6_address(bracketed.substr(1, bracketed.size() - 2));
  if (!address) return fail(kInvalidIpv6);
  ParsedHost parsed{Url::HostKind::ipv6, {}, address->to_bytes()};
  parsed.text = serialize_ipv6(parsed.address);
  return parsed;
}

bool is_forbidden_host_character(char c) noexcept {
  // The NUL is compared separately because a string_view made from a literal ends at the first
  // NUL.
  return c == '\0' || std::string_view("\t\n\r #/:<>?@[\\]^|").find(c) != std::string_view::npos;
}

Result<ParsedHost, std::string> parse_domain(std::string_view input) {
  const std::string decoded = percent_decode(input);
  if (decoded.empty()) return fail(kEmptyHost);
  // This pass covers the whole host before the character check, so a host with both problems
  // reports the international name.
  for (char c : decoded) {
    if (static_cast<unsigned char>(c) >= 0x80) return fail(kInternationalDomain);
  }
  std::string domain = to_lower_ascii(decoded);
  for (char c : domain) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (!allowed) return fail(kInvalidDomainCharacter);
  }
  if (ends_in_a_number(domain)) return parse_ipv4(domain);
  return ParsedHost{Url::HostKind::domain, std::move(domain), {}};
}

}  // namespace

Result<ParsedHost, std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') return parse_ipv6(input);
  if (special) return parse_domain(input);
  if (input.empty()) return ParsedHost{Url::HostKind::empty, {}, {}};
  for (char c : input) {
    if (is_forbidden_host_character(c)) return fail(kInvalidDomainCharacter);
  }
  return ParsedHost{Url::HostKind::opaque, percent_encode(input, UrlPart::opaque_host), {}};
}

}  // namespace wexo::url_detail
