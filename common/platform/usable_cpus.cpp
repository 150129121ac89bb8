/*
 * Counts the CPUs in the calling thread's affinity mask on Linux, and uses the hardware's count
 * elsewhere or when that call fails.
 */
#include "common/platform/usable_cpus.hpp"

#include <algorithm>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

namespace wexo {

std::size_t usable_cpus() {
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
#endif
  // hardware_concurrency may return 0 when the count is unknown.
  return std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
}

}  // namespace wexo
