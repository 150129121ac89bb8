#pragma once
// Filler text for benchmarks: words of mixed scripts, some of them non-ASCII, so that inputs look
// like chat messages rather than runs of one byte.

#include <cstddef>
#include <iterator>
#include <string>

namespace wexo::bench {

// At least `bytes` bytes of words; `seed` picks where the word sequence starts.
inline std::string prose(std::size_t bytes, std::size_t seed) {
  static constexpr const char* kWords[] = {"the",  "model",   "returned", "a",   "summary",   "of",     "\u6587\u672c",
                                           "with", "several", "tokens",   "and", "caf\u00e9", "results"};
  std::string out;
  for (std::size_t i = seed; out.size() < bytes; ++i) {
    out += kWords[(i * 7) % std::size(kWords)];
    out += ' ';
  }
  return out;
}

}  // namespace wexo::bench
