#include "common/uuid.hpp"

#include <pthread.h>

#include <atomic>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "common/encoding/hex.hpp"

namespace wexo {
namespace {

constexpr std::string_view urn_prefix = "urn:uuid:";
constexpr std::array<std::size_t, 5> group_lengths = {8, 4, 4, 4, 12};

// 32 hex digits, or nothing.
std::optional<Uuid> parse_digits(std::string_view digits) {
  Uuid::Octets octets{};
  for (std::size_t i = 0; i < 16; ++i) {
    int high = hex_digit_value(digits[2 * i]);
    int low = hex_digit_value(digits[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    octets[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return Uuid(octets);
}

// 8-4-4-4-12 with hyphens (36 characters), or nothing.
std::optional<Uuid> parse_hyphenated(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  // Request ids are parsed on every relayed message: the digits are gathered on the stack.
  std::array<char, 32> digits;
  std::size_t at = 0;
  std::size_t filled = 0;
  for (std::size_t group = 0; group < group_lengths.size(); ++group) {
    if (group > 0) {
      if (text[at] != '-') return std::nullopt;
      ++at;
    }
    text.copy(digits.data() + filled, group_lengths[group], at);
    filled += group_lengths[group];
    at += group_lengths[group];
  }
  return parse_digits(std::string_view(digits.data(), digits.size()));
}

std::optional<Uuid> parse_exact(std::string_view text) {
  switch (text.size()) {
    case 32: return parse_digits(text);
    case 36: return parse_hyphenated(text);
    case 38:
      if (text.front() == '{' && text.back() == '}') return parse_hyphenated(text.substr(1, 36));
      return std::nullopt;
    case 45:
      if (text.starts_with(urn_prefix)) return parse_hyphenated(text.substr(urn_prefix.size()));
      return std::nullopt;
    default: return std::nullopt;
  }
}

// Decodes one UTF-8 character at the start of `text`; its length, or 0 when the bytes are not UTF-8.
std::size_t utf8_length(std::string_view text) {
  auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
  if (length == 0 || length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) return 0;
  }
  return length;
}

// Why `text` is no UUID; the text is known not to parse.
std::string failure_reason(std::string_view text) {
  std::string_view inner = text;
  std::size_t offset = 0;  // characters before `inner`
  bool bare = false;
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
    inner = text.substr(1, text.size() - 2);
    offset = 1;
  } else if (text.starts_with(urn_prefix)) {
    inner = text.substr(urn_prefix.size());
    offset = urn_prefix.size();
  } else {
    bare = true;
  }

  std::size_t position = offset;  // characters seen so far
  std::size_t hyphens = 0;
  for (std::size_t i = 0; i < inner.size();) {
    std::size_t length = utf8_length(inner.substr(i));
    if (length == 0) return "failed to parse a UUID";
    ++position;
    char c = inner[i];
    if (length > 1 || (c != '-' && hex_digit_value(c) < 0)) {
      return fmt::format("invalid character: found `{}` at {}", inner.substr(i, length), position);
    }
    if (c == '-') ++hyphens;
    i += length;
  }

  if (hyphens == 0 && bare) return fmt::format("invalid length: found {}", text.size());
  if (hyphens != 4) return fmt::format("invalid group count: expected 5, found {}", hyphens + 1);
  std::array<std::size_t, 5> lengths{};
  std::size_t group = 0;
  for (char c : inner) {
    if (c == '-') {
      ++group;
    } else {
      ++lengths[group];
    }
  }
  for (group = 0; group < lengths.size(); ++group) {
    if (lengths[group] != group_lengths[group]) {
      return fmt::format("invalid group length in group {}: expected {}, found {}", group, group_lengths[group],
                         lengths[group]);
    }
  }
  return "failed to parse a UUID";
}

// Version-4 ids take their random bytes from a per-thread block filled by the system generator,
// so one generator call serves 32 ids instead of one (request ids are made on every request).
// Bytes are wiped as they are handed out, and a forked child drops the block it inherited, so a
// parent and its child never hand out the same ids.
std::atomic<unsigned> fork_generation{0};

void after_fork_in_child() { fork_generation.fetch_add(1, std::memory_order_relaxed); }

struct RandomBlock {
  std::array<std::uint8_t, 512> bytes{};
  std::size_t used = bytes.size();
  unsigned generation = 0;

  ~RandomBlock() { OPENSSL_cleanse(bytes.data(), bytes.size()); }

  void take(std::uint8_t* out, std::size_t size) {
    const unsigned current = fork_generation.load(std::memory_order_relaxed);
    if (generation != current || used + size > bytes.size()) {
      if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        throw std::runtime_error("the system random generator failed");
      }
      used = 0;
      generation = current;
    }
    std::memcpy(out, bytes.data() + used, size);
    OPENSSL_cleanse(bytes.data() + used, size);
    used += size;
  }
};

void take_random_bytes(std::uint8_t* out, std::size_t size) {
  static const bool registered = [] {
    pthread_atfork(nullptr, nullptr, after_fork_in_child);
    return true;
  }();
  (void)registered;
  thread_local RandomBlock block;
  block.take(out, size);
}

}  // namespace

Result<Uuid, std::string> Uuid::parse(std::string_view text) {
  if (auto id = parse_exact(text)) return *id;
  return unexpected("UUID parsing failed: " + failure_reason(text));
}

Uuid Uuid::new_v4() {
  Octets octets{};
  take_random_bytes(octets.data(), octets.size());
  octets[6] = static_cast<std::uint8_t>((octets[6] & 0x0f) | 0x40);  // version 4
  octets[8] = static_cast<std::uint8_t>((octets[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return Uuid(octets);
}

std::optional<Uuid> Uuid::from_slice(ByteView bytes) {
  if (bytes.size() != 16) return std::nullopt;
  Octets octets{};
  std::copy(bytes.begin(), bytes.end(), octets.begin());
  return Uuid(octets);
}

std::string Uuid::to_simple_string() const { return hex_encode(view()); }

std::string Uuid::to_string() const {
  // Each octet's two digits from one table; the groups of 8, 4, 4, 4 and 12 digits, at fixed
  // places, are written out before the string is made.
  static constexpr std::array<char, 512> pairs = [] {
    constexpr char digits[] = "0123456789abcdef";
    std::array<char, 512> table{};
    for (std::size_t i = 0; i < 256; ++i) {
      table[2 * i] = digits[i >> 4];
      table[2 * i + 1] = digits[i & 0x0f];
    }
    return table;
  }();
  static constexpr std::array<std::uint8_t, 16> places = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
  char text[36];
  for (std::size_t i = 0; i < 16; ++i) std::memcpy(text + places[i], &pairs[2 * std::size_t{octets_[i]}], 2);
  text[8] = text[13] = text[18] = text[23] = '-';
  return std::string(text, sizeof text);
}

}  // namespace wexo
