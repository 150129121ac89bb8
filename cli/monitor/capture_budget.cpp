/*
 * Measures captures by compact JSON length and trims the admitted map to its count and byte
 * limits, with sums that stop at the 64-bit maximum. Note texts that quote a limit take it from
 * the constant the checks use. Nothing here locks, so the caller of evict_captures must hold
 * whatever guards the map.
 */
#include "cli/monitor/capture_budget.hpp"

#include <algorithm>
#include <iterator>
#include <limits>

#include <fmt/core.h>

#include "common/json/compact_size.hpp"

namespace wexo::cli {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // Compared as max - a because a + b itself would wrap: for a = max - 1 and b = 5, 5 > 1 yields
  // max.
  return b > max - a ? max : a + b;
}

std::uint64_t encoded_size(const Json& value) {
  return static_cast<std::uint64_t>(json::compact_json_size(value).value_or(0));
}

std::uint64_t capture_size(const Json& first, const Json& second, const Json* third) {
  std::uint64_t size = saturating_add(encoded_size(first), encoded_size(second));
  if (third != nullptr) size = saturating_add(size, encoded_size(*third));
  return size;
}

std::vector<AdmittedCapture> evict_captures(AdmittedCaptures& admitted) {
  std::uint64_t total = 0;
  for (const auto& [key, capture] : admitted) total = saturating_add(total, capture.size_bytes);
  std::vector<AdmittedCapture> evicted;
  // The byte limit is four times MAX_CAPTURE_BYTES, so four full-size captures stay and a fifth
  // pushes out the oldest.
  while (!admitted.empty() && (admitted.size() > MAX_ADMITTED_CAPTURES || total > MAX_ADMITTED_CAPTURE_BYTES)) {
    auto oldest = admitted.begin();
    for (auto it = std::next(oldest); it != admitted.end(); ++it) {
      if (it->second.sequence < oldest->second.sequence) oldest = it;
    }
    // A saturated total can be smaller than the true sum; the min keeps the subtraction from
    // wrapping.
    total -= std::min(total, oldest->second.size_bytes);
    evicted.push_back(std::move(oldest->second));
    admitted.erase(oldest);
  }
  return evicted;
}

std::string in_flight_message() {
  return fmt::format("capture admission exceeded the in-flight budget of {} calls or {} bytes", MAX_PENDING_CAPTURES,
                     MAX_PENDING_CAPTURE_BYTES);
}

std::string capture_size_message(std::uint64_t size) {
  return fmt::format("capture is {} bytes; per-invocation limit is {} bytes", size, MAX_CAPTURE_BYTES);
}

std::string eviction_message() {
  return fmt::format("capture was evicted to keep the optimization corpus under {} bytes", MAX_ADMITTED_CAPTURE_BYTES);
}

std::string queue_full_message() { return "capture was dropped because the bounded optimization queue was full"; }

}  // namespace wexo::cli
