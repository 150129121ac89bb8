/*
 * Follows a byte stream past the blank line ending the HTTP head, then from one WebSocket frame
 * header to the next, skipping payloads, until a data frame exceeds max_frame_; progress lives in
 * members, so input may be split anywhere.
 */
#include "common/net/detail/frame_scanner.hpp"

#include <algorithm>

namespace wexo::net::detail {

std::size_t FrameScanner::feed(const unsigned char* data, std::size_t size) {
  static constexpr unsigned char kHeaderEnd[] = {'\r', '\n', '\r', '\n'};
  if (refused_) return 0;
  const unsigned char* const begin = data;
  const unsigned char* header_start = nullptr;  // where the frame header being read began, in this call
  while (size > 0) {
    switch (state_) {
      case State::http:
        // A mismatched CR may itself start the sequence: CR LF CR CR leaves one byte matched, not
        // none.
        http_match_ = (*data == kHeaderEnd[http_match_]) ? http_match_ + 1 : (*data == '\r' ? 1 : 0);
        ++data;
        --size;
        if (http_match_ == 4) state_ = State::header;
        break;
      case State::header: {
        if (head_size_ == 0) header_start = data;
        head_[head_size_++] = *data++;
        --size;
        if (head_size_ < 2) break;
        const unsigned len7 = head_[1] & 0x7f;
        const std::size_t length_bytes = len7 == 126 ? 2 : len7 == 127 ? 8 : 0;
        // With len7 126 and the mask bit set, 2 + 2 + 4 = 8 bytes.
        const std::size_t need = 2 + length_bytes + ((head_[1] & 0x80) ? 4 : 0);
        if (head_size_ < need) break;
        std::uint64_t length = len7;
        if (length_bytes) {
          length = 0;
          for (std::size_t i = 0; i < length_bytes; ++i) length = (length << 8) | head_[2 + i];
        }
        const unsigned opcode = head_[0] & 0x0f;
        if (opcode < 8 && length > max_frame_) {  // data frames; control frames are tiny
          // Always nonzero here, since it exceeds max_frame_, so later calls return 0 at once.
          refused_ = length;
          // Excludes the refused header; 0 if that began in an earlier call.
          return header_start ? static_cast<std::size_t>(header_start - begin) : 0;
        }
        head_size_ = 0;
        payload_left_ = length;
        // An empty frame has no payload, so the next byte starts another header.
        if (payload_left_ > 0) state_ = State::payload;
        break;
      }
      case State::payload: {
        const std::uint64_t take = std::min<std::uint64_t>(payload_left_, size);
        data += take;
        size -= static_cast<std::size_t>(take);
        payload_left_ -= take;
        if (payload_left_ == 0) state_ = State::header;
        break;
      }
    }
  }
  return static_cast<std::size_t>(data - begin);
}

}  // namespace wexo::net::detail
