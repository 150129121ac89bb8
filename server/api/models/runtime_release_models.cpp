#include "server/api/models/runtime_release_models.hpp"

#include "common/json/compact_size.hpp"
#include "common/text/identifier.hpp"
#include "common/text/unicode.hpp"
#include "common/time/rfc3339.hpp"
#include "server/api/models/runtime_manifest_views.hpp"
#include "server/api/models/view_values.hpp"
#include "server/api/validation/field_rules.hpp"

namespace wexo::server::api {

namespace {

constexpr std::size_t kMaxReleaseRefBytes = 512;
constexpr std::size_t kMaxExtensionMetadataBytes = 65536;

// Identifiers are ASCII; a longer UTF-8 text fails on its characters either way, so bytes are counted.
Result<void, ApiError> check_identifier(std::string_view text, const char* length_message,
                                        const char* characters_message) {
  if (text.size() < kMinRuntimeIdentifierBytes || text.size() > kMaxRuntimeIdentifierBytes) {
    return unexpected(ApiError::invalid(length_message));
  }
  for (char c : text) {
    if (!is_runtime_identifier_char(c)) return unexpected(ApiError::invalid(characters_message));
  }
  return {};
}

}  // namespace

Result<runtime::RuntimeManifest, ApiError> project_settings_manifest(const Json& settings) {
  auto manifest = runtime_manifest_from_value(settings);
  if (!manifest) return unexpected(ApiError::invalid("project settings are invalid: " + manifest.error().text()));
  return std::move(manifest).value();
}

Result<runtime::RuntimeManifest, ApiError> active_release_manifest(const Json& stored_manifest) {
  auto manifest = runtime_manifest_from_value(stored_manifest);
  if (!manifest) return unexpected(ApiError::invalid("active runtime release is invalid: " + manifest.error().text()));
  return std::move(manifest).value();
}

Result<std::optional<std::string>, ApiError> normalize_active_release_ref(const std::optional<std::string>& ref) {
  if (!ref) return std::optional<std::string>();
  WEXO_TRY(std::string trimmed, validate_required_text("activeReleaseRef", *ref, kMaxReleaseRefBytes));
  return std::optional<std::string>(std::move(trimmed));
}

Result<void, ApiError> check_runtime_extension_metadata(const Json& metadata) {
  if (!metadata.is_object()) return unexpected(ApiError::invalid("runtime extension metadata must be an object"));
  if (!json::compact_json_size(metadata, kMaxExtensionMetadataBytes)) {
    return unexpected(ApiError::invalid("runtime extension metadata is too large"));
  }
  return {};
}

Result<CheckedInvocationNames, ApiError> check_runtime_invocation_names(const RuntimeProfileInvocation& invocation) {
  CheckedInvocationNames names{.capability = std::string(trim_whitespace(invocation.capability)),
                               .operation_id = std::string(trim_whitespace(invocation.operationId))};
  WEXO_CHECK(check_identifier(names.capability, "invalid capability length", "invalid capability characters"));
  if (names.capability != "chat" && names.capability != "tool") {
    return unexpected(ApiError::invalid("runtime extensions may invoke chat or tool capabilities"));
  }
  WEXO_CHECK(check_identifier(names.operation_id, "invalid operation ID length", "invalid operation ID characters"));
  return names;
}

Json project_runtime_extension_json(const db::ProjectRuntimeExtensionRow& row) {
  Json view = Json::object();
  view["activeReleaseRef"] = optional_json(row.active_release_ref);
  view["createdAt"] = format_rfc3339(row.created_at);
  view["enabled"] = row.enabled;
  view["extensionId"] = row.extension_id;
  view["metadata"] = row.metadata;
  view["projectId"] = row.project_id.to_string();
  view["updatedAt"] = format_rfc3339(row.updated_at);
  return view;
}

Json runtime_channel_json(const db::RuntimeChannelRow& row) {
  Json view = Json::object();
  view["allowedOrigins"] = Json::array();
  for (const auto& origin : row.allowed_origins) view["allowedOrigins"].push_back(origin);
  view["createdAt"] = format_rfc3339(row.created_at);
  view["enabled"] = row.enabled;
  view["id"] = row.id.to_string();
  view["launchKeyPrefix"] = row.launch_key_prefix;
  view["name"] = row.name;
  view["projectId"] = row.project_id.to_string();
  view["publicId"] = row.public_id.to_string();
  view["updatedAt"] = format_rfc3339(row.updated_at);
  return view;
}

Json runtime_release_json(const db::RuntimeReleaseRow& row) {
  Json view = Json::object();
  view["contentHash"] = row.content_hash;
  view["createdAt"] = format_rfc3339(row.created_at);
  view["createdBy"] = optional_json(row.created_by);
  view["id"] = row.id.to_string();
  view["manifest"] = row.manifest;
  view["projectId"] = row.project_id.to_string();
  view["version"] = json::json_integer(row.version);
  return view;
}

}  // namespace wexo::server::api
