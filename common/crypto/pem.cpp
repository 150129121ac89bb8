/*
 * Reads PEM text line by line in two states: outside a block it looks for a BEGIN marker, inside
 * it collects base64 until the matching END and then decodes what it collected. The first error
 * ends the read, and blocks decoded before it are not returned. Writing goes the other way: the
 * bytes are encoded in one piece and the result is cut into lines. OpenSSL's EVP block functions
 * convert the base64, while padding and lengths are handled here.
 */
#include "common/crypto/pem.hpp"

#include <openssl/evp.h>

namespace wexo::crypto {
namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

// Drops the CR that remains when a CR LF file is split at LF, and blanks at both ends, so indented
// markers are recognised too.
std::string_view trim(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

// `label` is set only on success and is a view into the line, not a copy. "-----BEGIN -----"
// matches with an empty label.
bool marker_label(std::string_view line, std::string_view prefix, std::string_view& label) {
  if (!line.starts_with(prefix) || !line.ends_with(kDashes) || line.size() < prefix.size() + kDashes.size()) {
    return false;
  }
  label = line.substr(prefix.size(), line.size() - prefix.size() - kDashes.size());
  return true;
}

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

Result<std::string, std::string> base64_decode(std::string_view text) {
  std::size_t padding = 0;
  while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  const auto body = text.substr(0, text.size() - padding);
  // Only trailing '=' was counted as padding, so one in the middle, as in "QQ==QQ==", is rejected
  // here.
  for (char c : body) {
    if (!is_base64_char(c)) return unexpected(std::string("invalid base64 in PEM block"));
  }
  if (padding > 2 || text.size() % 4 != 0) return unexpected(std::string("invalid base64 length in PEM block"));
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return unexpected(std::string("invalid base64 in PEM block"));
  // EVP_DecodeBlock counts padding as decoded zero bytes. "TQ==" has room for 4 / 4 * 3 = 3 bytes
  // and n is 3; taking off the padding of 2 leaves the single byte 'M'.
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

// Standard base64 with '=' padding, no line breaks (PEM bodies only).
std::string base64_encode(std::string_view bytes) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock appends. Four bytes need (4 + 2) / 3 * 4 + 1 = 9; n is then 8 and the resize
  // drops the NUL.
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

Result<std::vector<PemBlock>, std::string> read_pem_blocks(std::string_view text) {
  std::vector<PemBlock> blocks;
  // Points into the caller's text, which outlives the loop even though `text` itself is shortened
  // line by line.
  std::string_view open_label;
  bool inside = false;
  std::string base64;
  while (!text.empty()) {
    const auto eol = text.find('\n');
    const auto line = trim(text.substr(0, eol));
    // A last line without a newline is still processed; `text` then becomes empty and ends the
    // loop.
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    std::string_view label;
    if (!inside) {
      if (marker_label(line, kBegin, label)) {
        inside = true;
        open_label = label;
        base64.clear();
      }
      continue;
    }
    if (marker_label(line, kEnd, label)) {
      if (label != open_label)
        return unexpected("PEM block \"" + std::string(open_label) + "\" ends with \"" + std::string(label) + "\"");
      auto der = base64_decode(base64);
      if (!der) return unexpected(std::move(der).error());
      blocks.push_back(PemBlock{std::string(open_label), std::move(der).value()});
      inside = false;
      continue;
    }
    // A new BEGIN inside an open block means its END is absent. Other lines count as base64, so a
    // header line with a colon makes the decoding fail at the END marker.
    if (line.starts_with(kBegin)) return unexpected("PEM block \"" + std::string(open_label) + "\" is not terminated");
    base64.append(line);
  }
  if (inside) return unexpected("PEM block \"" + std::string(open_label) + "\" is not terminated");
  return blocks;
}

std::string write_pem_block(std::string_view label, std::string_view der) {
  const std::string base64 = base64_encode(der);
  std::string out;
  // The markers and their line ends take 34 characters besides the two labels; the remaining 6 of
  // the 40 cover the CR LF of a last, shorter line, which the division by 64 does not count.
  out.reserve(base64.size() + base64.size() / 64 * 2 + 2 * label.size() + 40);
  out.append(kBegin).append(label).append(kDashes).append("\r\n");
  for (std::size_t at = 0; at < base64.size(); at += 64) {
    out.append(base64, at, 64).append("\r\n");
  }
  out.append(kEnd).append(label).append(kDashes).append("\r\n");
  return out;
}

}  // namespace wexo::crypto
