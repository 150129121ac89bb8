#pragma once
// What a running process holds in memory, read from /proc/<pid>/status: for tests that show a
// Server's memory stays bounded under a load.

#include <sys/types.h>

#include <cstddef>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace wexo::testing {

// The value of `field` ("VmRSS", "VmHWM": the peak) in bytes; 0 when it cannot be read.
std::size_t process_memory_bytes(pid_t pid, std::string_view field);
// The same for this process.
std::size_t own_memory_bytes(std::string_view field);

// The process's peak resident set (VmHWM), in bytes; none when it cannot be read.
inline std::optional<std::size_t> peak_resident_bytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;  // "VmHWM:  1234 kB"
  }
  return std::nullopt;
}

}  // namespace wexo::testing
