#include "server/auth/deployment_operation.hpp"

#include <algorithm>

#include "common/text/printable.hpp"
#include "common/text/unicode.hpp"

namespace wexo::server::auth {

namespace {

constexpr std::array<std::string_view, 4> kNames = {"deployment:read", "deployment:write", "project:read",
                                                    "project:write"};

}  // namespace

std::optional<DeploymentOperation> DeploymentOperation::from_name(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return DeploymentOperation(static_cast<Value>(i));
  }
  return std::nullopt;
}

std::string_view DeploymentOperation::name() const { return kNames[value_]; }

bool DeploymentOperation::covers(DeploymentOperation required) const {
  if (value_ == required) return true;
  return (value_ == deployment_write && required == deployment_read) ||
         (value_ == project_write && required == project_read);
}

std::vector<std::string> operation_names(const std::vector<DeploymentOperation>& operations) {
  std::vector<std::string> names;
  names.reserve(operations.size());
  for (DeploymentOperation operation : operations) names.emplace_back(operation.name());
  return names;
}

std::vector<DeploymentOperation> parse_allowed_operations(const std::vector<std::string>& names) {
  std::vector<DeploymentOperation> operations;
  for (const auto& name : names) {
    if (auto operation = DeploymentOperation::from_name(name)) operations.push_back(*operation);
  }
  return operations;
}

Result<std::vector<DeploymentOperation>, ApiError> parse_credential_operations(const std::vector<std::string>& names) {
  std::vector<DeploymentOperation> operations;
  operations.reserve(names.size());
  for (const auto& name : names) {
    auto operation = DeploymentOperation::from_name(name);
    if (!operation) return unexpected(ApiError::unauthorized());
    operations.push_back(*operation);
  }
  return operations;
}

std::optional<std::string> clean_claim_text(std::string_view text) {
  const std::string_view trimmed = trim_whitespace(text);
  if (trimmed.empty() || trimmed.size() > kMaxClaimTextBytes) return std::nullopt;
  if (!is_free_of_control_characters(trimmed)) return std::nullopt;
  return std::string(trimmed);
}

Result<std::string, ApiError> validate_claim_text(std::string_view text) {
  auto cleaned = clean_claim_text(text);
  if (!cleaned) return unexpected(ApiError::unauthorized());
  return std::move(*cleaned);
}

Result<void, ApiError> authorize_deployment_operation(const std::optional<DeploymentClaims>& claims,
                                                      DeploymentOperation required,
                                                      std::optional<std::string_view> owner_id) {
  if (!claims) return {};
  const bool granted = std::any_of(claims->operations.begin(), claims->operations.end(),
                                   [required](DeploymentOperation held) { return held.covers(required); });
  if (!granted) return unexpected(ApiError::forbidden());
  if (!owner_id || *owner_id != claims->subject) return unexpected(ApiError::forbidden());
  return {};
}

}  // namespace wexo::server::auth
