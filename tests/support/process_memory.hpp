#pragma once
// What a running process holds in memory, read from /proc: for tests that show a Server's memory
// stays bounded under a load.

#include <sys/types.h>

#include <cstddef>
#include <fstream>
#include <optional>
#include <string>

namespace wexo::testing {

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
