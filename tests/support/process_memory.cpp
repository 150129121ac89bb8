/*
 * Scans a process's status file for one field and converts its kB value to bytes.
 */
#include "tests/support/process_memory.hpp"

#include <unistd.h>

#include <fstream>
#include <string>

namespace wexo::testing {

std::size_t process_memory_bytes(pid_t pid, std::string_view field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // The colon must follow directly, so "Vm" does not match "VmRSS:". "VmRSS: 1234 kB" gives 1234
    // * 1024 = 1263616.
    if (!line.starts_with(field) || line.size() <= field.size() || line[field.size()] != ':') continue;
    return static_cast<std::size_t>(std::stoull(line.substr(field.size() + 1))) * 1024;  // kB
  }
  return 0;
}

std::size_t own_memory_bytes(std::string_view field) { return process_memory_bytes(::getpid(), field); }

}  // namespace wexo::testing
