/*
 * Asks the system for the page size, then turns two page counts into bytes. One figure may be
 * filled while the other stays absent; on Windows both are absent.
 */
#include "common/platform/host_memory.hpp"

#ifndef _WIN32
#include <unistd.h>

#include <fstream>
#include <limits>
#endif

namespace wexo {

HostMemory read_host_memory() {
  HostMemory memory;
#ifndef _WIN32
  const long page = ::sysconf(_SC_PAGESIZE);
  if (page <= 0) return memory;
  const auto page_bytes = static_cast<std::uint64_t>(page);
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0;
  std::uint64_t resident = 0;
  if (statm >> size >> resident) {
    // Holds a product beyond 64 bits at the maximum, where it would otherwise wrap to a small
    // figure.
    memory.process_rss_bytes = resident > std::numeric_limits<std::uint64_t>::max() / page_bytes
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : resident * page_bytes;
  }
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  if (pages > 0) memory.total_memory_bytes = static_cast<std::uint64_t>(pages) * page_bytes;
#endif
  return memory;
}

}  // namespace wexo
