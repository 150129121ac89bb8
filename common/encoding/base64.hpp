#pragma once
// Strict base64 (RFC 4648) in the three variants the system uses. Decoding accepts only the
// canonical text of some byte string: no white space, no characters of the other alphabet, padding
// exactly as the variant writes it, and zero bits in the unused low bits of the last character.

#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "common/result.hpp"

namespace wexo {

enum class Base64 {
  standard,         // "+" "/", padded with "=" to a multiple of 4 characters
  standard_no_pad,  // "+" "/", no "="
  url_safe_no_pad,  // "-" "_", no "="
};

std::string base64_encode(ByteView data, Base64 variant);
inline std::string base64_encode(std::string_view data, Base64 variant) {
  return base64_encode(as_bytes(data), variant);
}

// Fails with one of these reasons (byte values and offsets in decimal, offsets from 0):
//   "Invalid symbol <byte>, offset <offset>."       a character outside the alphabet, or a misplaced "="
//   "Invalid input length: <symbols>"               a last group of a single character
//   "Invalid last symbol <byte>, offset <offset>."  unused bits of the last character are not zero
//   "Invalid padding"                               padding missing (standard) or present (no_pad)
Result<Bytes, std::string> base64_decode(std::string_view text, Base64 variant);

}  // namespace wexo
