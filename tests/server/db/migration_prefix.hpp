#pragma once
// The beginning of a built-in migration set, for tests that stop a database at an older version.

#include <algorithm>
#include <cstdint>
#include <span>

#include "server/db/migration_sets.hpp"

namespace wexo::testing {

// The migrations of `set` up to and including `last_version`.
inline std::span<const server::db::Migration> migrations_through(std::span<const server::db::Migration> set,
                                                                 std::int64_t last_version) {
  const auto end = std::find_if(set.begin(), set.end(), [&](const auto& m) { return m.version > last_version; });
  return set.first(static_cast<std::size_t>(end - set.begin()));
}

}  // namespace wexo::testing
