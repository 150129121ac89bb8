#pragma once
// How many CPUs this process may run on: those of its affinity mask (taskset, a container's
// cpuset), not all of the machine's.

#include <cstddef>

namespace wexo {

// At least 1; std::thread::hardware_concurrency() where the mask cannot be read.
std::size_t usable_cpus();

}  // namespace wexo
