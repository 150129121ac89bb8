#include "runtime/session_snapshot.hpp"

namespace wexo::runtime {

bool RuntimeSnapshot::operator==(const RuntimeSnapshot& other) const {
  return revision == other.revision && json::json_equal(state, other.state);
}

}  // namespace wexo::runtime
