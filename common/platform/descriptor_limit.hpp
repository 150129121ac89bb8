#pragma once
// The process's limit on open file descriptors (sockets included).

#include <cstdint>

namespace wexo {

// Raises the soft limit to the hard one and returns the soft limit in force afterwards (unchanged
// when raising fails; a very large number when there is no limit).
std::uint64_t raise_descriptor_limit();

}  // namespace wexo
