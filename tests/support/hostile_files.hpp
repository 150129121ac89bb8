#pragma once
// Files that a reader of settings must refuse at once: a link to /dev/zero, a FIFO with no writer, a
// folder, and a regular file one byte over a size limit (sparse, so it costs no disk), beside a
// regular file exactly at the limit, which must still be read.

#include <filesystem>
#include <string>
#include <vector>

namespace wexo::testing {

enum class HostileKind { zero_device_link, fifo, folder, over_limit, at_limit };

struct HostileCase {
  HostileKind kind;
  const char* name;
};

inline const std::vector<HostileCase>& hostile_cases() {
  static const std::vector<HostileCase> cases{{HostileKind::zero_device_link, "link to /dev/zero"},
                                              {HostileKind::fifo, "FIFO"},
                                              {HostileKind::folder, "folder"},
                                              {HostileKind::over_limit, "one byte over the limit"},
                                              {HostileKind::at_limit, "at the limit"}};
  return cases;
}

// Makes `path` (which must not exist) the case's file. The at-limit file is `filler` repeated to
// exactly `limit` bytes; the over-limit one is `limit` + 1 zero bytes.
void make_hostile_file(const std::filesystem::path& path, HostileKind kind, std::size_t limit, char filler);

}  // namespace wexo::testing
