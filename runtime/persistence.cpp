#include "runtime/persistence.hpp"

namespace wexo::runtime {

bool LocalProviderBinding::operator==(const LocalProviderBinding& other) const {
  return provider_id == other.provider_id && json::json_equal(configuration, other.configuration);
}

}  // namespace wexo::runtime
