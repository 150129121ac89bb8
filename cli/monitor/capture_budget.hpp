#pragma once
// The budgets of the capture corpus: the size of a capture, the eviction that keeps the admitted
// captures within their count and byte limits, and the texts of the notes that say why a route has
// no capture.

#include <cstdint>
#include <string>
#include <vector>

#include "cli/monitor/capture_records.hpp"
#include "common/json/value.hpp"

namespace wexo::cli {

inline constexpr std::uint64_t MAX_CAPTURE_BYTES = 6291456;  // one capture; exactly this is accepted
inline constexpr std::size_t MAX_PENDING_CAPTURES = 16;
inline constexpr std::uint64_t MAX_PENDING_CAPTURE_BYTES = 8388608;  // including the new request
inline constexpr std::size_t MAX_ADMITTED_CAPTURES = 128;
inline constexpr std::uint64_t MAX_ADMITTED_CAPTURE_BYTES = 25165824;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept;

// The byte length of one value's compact JSON encoding.
std::uint64_t encoded_size(const Json& value);
// The sum of the encoded sizes, the last addition saturating.
std::uint64_t capture_size(const Json& first, const Json& second, const Json* third = nullptr);

// While more than 128 captures are held or their sizes add up to more than 25165824 bytes, removes
// the one with the smallest sequence (on a tie the first in key order). The removed captures, in
// removal order.
std::vector<AdmittedCapture> evict_captures(AdmittedCaptures& admitted);

std::string in_flight_message();
std::string capture_size_message(std::uint64_t size);
std::string eviction_message();
std::string queue_full_message();

}  // namespace wexo::cli
