#pragma once
// The OpenClaw device identity file's record, shared by the Agent Gateway and the Server: one JSON
// object with exactly the keys version, deviceId, publicKey, privateKeyPkcs8 and createdAtMs, in
// that order when written. Reading takes them in any order and refuses a missing, repeated or
// unknown key; anything but an object is the wrong type for "struct StoredIdentity".

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "common/json/codec.hpp"
#include "common/json/error.hpp"
#include "common/result.hpp"

namespace wexo::openclaw {

inline constexpr std::uint8_t OPENCLAW_IDENTITY_FORMAT_VERSION = 1;

struct StoredIdentity {
  std::uint8_t version = OPENCLAW_IDENTITY_FORMAT_VERSION;
  std::string device_id;
  std::string public_key;
  std::string private_key_pkcs8;    // base64url without padding
  std::uint64_t created_at_ms = 0;  // informational only

  friend bool operator==(const StoredIdentity&, const StoredIdentity&) = default;
};

enum class StoredIdentityField : std::uint8_t { version, deviceId, publicKey, privateKeyPkcs8, createdAtMs };
inline constexpr std::array<std::string_view, 5> kStoredIdentityKeys = {"version", "deviceId", "publicKey",
                                                                        "privateKeyPkcs8", "createdAtMs"};

// Which key of the identity file `key` is, or the unknown-field error naming it and the five keys.
Result<StoredIdentityField, json::JsonError> stored_identity_field(std::string_view key);

}  // namespace wexo::openclaw

template <>
struct wexo::json::RecordTraits<wexo::openclaw::StoredIdentity> {
  using T = wexo::openclaw::StoredIdentity;
  static constexpr std::string_view name = "StoredIdentity";
  static constexpr bool array_form = false;
  static constexpr auto fields =
      std::tuple{field("version", &T::version), field("deviceId", &T::device_id), field("publicKey", &T::public_key),
                 field("privateKeyPkcs8", &T::private_key_pkcs8), field("createdAtMs", &T::created_at_ms)};
};
