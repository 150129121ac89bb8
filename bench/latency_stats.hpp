#pragma once
// Summaries of latency samples (microseconds) for the benchmarks that time single calls.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace wexo::bench {

// The p-th percentile (0 to 100) of the samples, which it sorts; 0 without samples.
inline double percentile(std::vector<double>& samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const auto index = static_cast<std::size_t>(std::lround(p / 100.0 * static_cast<double>(samples.size() - 1)));
  return samples[std::min(index, samples.size() - 1)];
}

// The arithmetic mean; 0 without samples.
inline double mean(const std::vector<double>& samples) {
  double sum = 0;
  for (double s : samples) sum += s;
  return samples.empty() ? 0 : sum / static_cast<double>(samples.size());
}

}  // namespace wexo::bench
