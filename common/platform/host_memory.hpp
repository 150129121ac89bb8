#pragma once
// The memory figures of this process and its host, as the operating system reports them: each is
// absent where it cannot be read.

#include <cstdint>
#include <optional>

namespace wexo {

struct HostMemory {
  std::optional<std::uint64_t> process_rss_bytes;   // resident set of this process
  std::optional<std::uint64_t> total_memory_bytes;  // physical memory of the host
};

HostMemory read_host_memory();

}  // namespace wexo
