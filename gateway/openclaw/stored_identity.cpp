/*
 * Turns a key of the identity file into its enumerator by its position in the key table, or into a
 * data error that carries the key as its path.
 */
#include "gateway/openclaw/stored_identity.hpp"

#include "common/json/messages.hpp"

namespace wexo::openclaw {

Result<StoredIdentityField, json::JsonError> stored_identity_field(std::string_view key) {
  for (std::size_t i = 0; i < kStoredIdentityKeys.size(); ++i) {
    // The index is cast straight to the enumerator, so both lists must keep one order: "publicKey"
    // sits at index 2 and gives publicKey.
    if (kStoredIdentityKeys[i] == key) return static_cast<StoredIdentityField>(i);
  }
  return unexpected(json::JsonError{.kind = json::JsonErrorKind::data,
                                    .message = json::unknown_field_message(key, kStoredIdentityKeys),
                                    .path = std::string(key)});
}

}  // namespace wexo::openclaw
