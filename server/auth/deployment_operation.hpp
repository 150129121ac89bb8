#pragma once
// The operations an access-token authority can grant for a hosted deployment, the claims of an
// authorised deployment caller, and the check of one operation against them.
//
//   auto op = DeploymentOperation::from_name("project:read");     // std::optional
//   WEXO_TRY(auto claims, verify_deployment_credential(signer, token, clock.wall_now()));
//   WEXO_CHECK(authorize_deployment_operation(claims, DeploymentOperation::project_read, owner_id));
//
// A caller who presented the admin key instead of a credential is represented by absent claims.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server::auth {

// One of four operations, in their sort order. Converts to its Value, so it can be switched on,
// compared and sorted like the enumeration it wraps.
class DeploymentOperation {
 public:
  enum Value : std::uint8_t {
    deployment_read = 0,   // "deployment:read"
    deployment_write = 1,  // "deployment:write": covers deployment:read
    project_read = 2,      // "project:read"
    project_write = 3,     // "project:write": covers project:read
  };

  constexpr DeploymentOperation(Value value) : value_(value) {}  // NOLINT(google-explicit-constructor)
  constexpr operator Value() const { return value_; }            // NOLINT(google-explicit-constructor)

  // One of the four names, matched byte for byte; any other text gives none.
  static std::optional<DeploymentOperation> from_name(std::string_view name);
  // "deployment:read", "deployment:write", "project:read" or "project:write".
  std::string_view name() const;
  // The operation itself, or the read operation that this write operation also grants.
  bool covers(DeploymentOperation required) const;

 private:
  Value value_;
};

// The names of `operations`, in the same order.
std::vector<std::string> operation_names(const std::vector<DeploymentOperation>& operations);

// The known names of an authority's `allowedOperations`, in order, duplicates kept, unknown names
// skipped.
std::vector<DeploymentOperation> parse_allowed_operations(const std::vector<std::string>& names);

// The operations of a deployment credential, in order. Any unknown name (letter case counts) refuses
// the credential: Unauthorized.
Result<std::vector<DeploymentOperation>, ApiError> parse_credential_operations(const std::vector<std::string>& names);

// What an authorised deployment caller is.
struct DeploymentClaims {
  std::string subject;  // 1 to 512 bytes after trimming, no control characters
  std::string issuer;   // the same rules
  // From the authority: its order, duplicates kept. From a verified credential: ascending, no
  // duplicates, never empty.
  std::vector<DeploymentOperation> operations;

  bool operator==(const DeploymentClaims&) const = default;
};

inline constexpr std::size_t kMaxClaimTextBytes = 512;

// The text trimmed of Unicode white space when the rest is 1 to 512 bytes of UTF-8 without control
// characters (U+0000-U+001F, U+007F-U+009F); else none.
std::optional<std::string> clean_claim_text(std::string_view text);
// The same, failing with Unauthorized (the check of a presented credential's subject and issuer).
Result<std::string, ApiError> validate_claim_text(std::string_view text);

// Absent claims (the admin key) are allowed everything. Otherwise the required operation must be
// granted (a write operation also grants its read operation) and `owner_id` must be present and equal
// the subject byte for byte; else Forbidden.
Result<void, ApiError> authorize_deployment_operation(const std::optional<DeploymentClaims>& claims,
                                                      DeploymentOperation required,
                                                      std::optional<std::string_view> owner_id);

}  // namespace wexo::server::auth
