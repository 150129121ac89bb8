/*
 * Builds secrets and ids from random UUIDs, turning the std::runtime_error of a failed draw into
 * an Internal result.
 */
#include "server/auth/random_secret.hpp"

#include <stdexcept>

namespace wexo::server::auth {

Result<std::string, ApiError> new_prefixed_secret(std::string_view prefix) {
  try {
    std::string text(prefix);
    // Either draw may throw; the partly built text is then discarded.
    text += Uuid::new_v4().to_simple_string();
    text += Uuid::new_v4().to_simple_string();
    return text;
  } catch (const std::runtime_error&) {
    return unexpected(ApiError::internal());
  }
}

Result<Uuid, ApiError> new_random_id() {
  try {
    return Uuid::new_v4();
  } catch (const std::runtime_error&) {
    return unexpected(ApiError::internal());
  }
}

}  // namespace wexo::server::auth
