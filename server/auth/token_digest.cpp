/*
 * Extracts bearer secrets from authorization headers and reduces secrets to tagged SHA-256
 * digests, keys or derived tokens. Header parsing checks the bytes first, then the scheme, then
 * trims, and gives none at the first step that fails. The one piece of shared state is a
 * per-thread memo, used by presented_token_digests alone.
 */
#include "server/auth/token_digest.hpp"

#include <array>
#include <cstdint>

#include "common/crypto/constant_time.hpp"
#include "common/encoding/hex.hpp"
#include "server/auth/presented_secret_memo.hpp"

namespace wexo::server::auth {

namespace {

// Marks where one hashed part ends. Without it, tag "ab" with key "c" and tag "a" with key "bc"
// would feed the same bytes to the hash.
constexpr std::array<std::uint8_t, 1> kSeparator = {0x00};

bool is_allowed_header_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  // DEL (0x7F) and bytes from 0x80 up fall outside, so one non-ASCII character makes the whole
  // header value unreadable.
  return byte == 0x09 || (byte >= 0x20 && byte <= 0x7E);
}

// Non-empty, and every byte visible ASCII or a tab.
bool is_readable_header_value(std::string_view value) {
  if (value.empty()) return false;
  for (char c : value) {
    if (!is_allowed_header_byte(c)) return false;
  }
  return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// The trimmed, non-empty rest of `value` after `scheme`, or none.
std::optional<std::string> token_after(std::string_view value, std::string_view scheme) {
  // The scheme passed in includes its trailing space, so "Bearerk" does not match, "Bearer   k "
  // gives "k", and "Bearer " alone gives none.
  if (!value.starts_with(scheme)) return std::nullopt;
  const std::string_view rest = trim_blanks(value.substr(scheme.size()));
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

// One memo per thread needs no lock, and its lookup never suspends, so coroutines sharing a thread
// cannot interleave inside it.
thread_local PresentedSecretMemo<PresentedTokenDigests> last_presented_token;

std::string derive_guest_token(std::string_view prefix, std::string_view tag, std::string_view seed,
                               std::string_view pepper) {
  std::string out(prefix);
  // The pepper takes the key position and the seed the token position; swapping them would change
  // every derived token. The 32-byte digest adds 64 digits to the prefix.
  out += hex_lower(tagged_sha256(tag, pepper, seed));
  return out;
}

}  // namespace

crypto::Sha256Digest tagged_sha256(std::string_view tag, std::string_view key, std::string_view token) {
  crypto::Sha256 stream;
  stream.update(as_bytes(tag)).update(kSeparator).update(as_bytes(key)).update(kSeparator).update(as_bytes(token));
  return stream.finish();
}

PresentedTokenDigests presented_token_digests(std::string_view pepper, std::string_view token) {
  // The lambda captures by reference, which holds because it runs, if at all, before digests
  // returns. A repeated token and pepper skip both hashes.
  return last_presented_token.digests(pepper, token, [&] {
    return PresentedTokenDigests{.plain = crypto::sha256(as_bytes(token)),
                                 .project_key = tagged_sha256(kProjectApiKeyTag, pepper, token)};
  });
}

// Feeds one separator, whereas tagged_sha256 with an empty key feeds two, so the two functions
// give different digests and cannot replace each other.
crypto::Sha256Digest derive_tagged_key(std::string_view tag, std::string_view secret) {
  crypto::Sha256 stream;
  stream.update(as_bytes(tag)).update(kSeparator).update(as_bytes(secret));
  return stream.finish();
}

bool constant_time_eq(std::string_view a, std::string_view b) noexcept { return crypto::constant_time_equals(a, b); }
bool constant_time_eq(ByteView a, ByteView b) noexcept { return crypto::constant_time_equals(a, b); }

std::string hex_lower(ByteView bytes) { return hex_encode(bytes); }

std::optional<std::string> bearer_token_of(std::string_view value) {
  if (!is_readable_header_value(value)) return std::nullopt;
  // A "Wexo " value with nothing after it falls through to the second scheme, fails to match there
  // and gives none.
  if (auto token = token_after(value, "Wexo ")) return token;
  return token_after(value, "Bearer ");
}

std::optional<std::string> project_api_key_of(std::string_view value) {
  if (!is_readable_header_value(value)) return std::nullopt;
  return token_after(value, "Bearer ");
}

std::optional<std::string> project_api_key_token(const net::HttpHeaders& headers) {
  const auto value = headers.get("authorization");
  if (!value) return std::nullopt;
  return project_api_key_of(*value);
}

std::optional<std::string> authorization_token(const net::HttpHeaders& headers) {
  const auto value = headers.get("authorization");
  if (!value) return std::nullopt;
  return bearer_token_of(*value);
}

// The claim token and the project key of one seed differ by tag as well as prefix, so their
// hexadecimal parts differ too.
std::string derive_guest_claim_token(std::string_view seed, std::string_view pepper) {
  return derive_guest_token(kGuestClaimPrefix, kGuestClaimTokenTag, seed, pepper);
}

std::string derive_guest_project_key(std::string_view seed, std::string_view pepper) {
  return derive_guest_token(kProjectApiKeyPrefix, kGuestProjectKeyTag, seed, pepper);
}

}  // namespace wexo::server::auth
