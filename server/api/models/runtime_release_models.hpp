#pragma once
// The JSON forms of runtime releases, runtime extension settings, launch channels, launch sessions and
// extension invocations: the strict request records (unknown keys refused) with the route checks that
// follow decoding, and the three views.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/json/codec.hpp"
#include "common/json/uuid_codec.hpp"
#include "common/json/value.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "runtime/manifest/model.hpp"
#include "server/db/release_rows.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server::api {

// POST /v1/apps/{slug}/runtime-releases. `manifest` is a second name for `settings` (both at once is
// "duplicate field `settings`"); null decodes as the value null.
struct ImportProjectSettings {
  Json settings;
};

// POST /v1/agent-gateway/runtime-releases/bootstrap, with the same alias.
struct BootstrapGatewayRuntimeRelease {
  Uuid deploymentId;
  Json settings;
};

// POST /v1/agent-gateway/runtime-releases/applied.
struct ReportRuntimeReleaseApplied {
  Uuid deploymentId;
  std::int64_t releaseVersion = 0;
  std::string contentHash;
};

// PUT /v1/apps/{slug}/extensions/runtime. `metadata` absent is {}; null stays null (and is refused by
// check_runtime_extension_metadata).
struct SetProjectRuntimeExtension {
  std::string extensionId;
  std::optional<bool> enabled;
  std::optional<std::string> activeReleaseRef;
  Json metadata = Json::object();
};

// POST /v1/apps/{slug}/runtime-channels.
struct CreateProjectRuntimeChannel {
  std::string name;
  std::vector<std::string> allowedOrigins;
};

// POST /{project_slug}/v1/runtime/launch.
struct CreateRuntimeLaunchSession {
  Uuid channelId;
  std::string launchKey;
};

// POST /v1/runtime-extensions/{extension_id}/projects/{project_id}/invoke. `input` is required but may
// be null; it is handed on unchanged.
struct RuntimeProfileInvocation {
  Uuid profileId;
  Uuid profileVersionId;
  std::string capability;
  std::string operationId;
  Json input;
  std::optional<std::string> tool;
};

// The `settings` value of a publish or bootstrap body as a manifest: Invalid "project settings are
// invalid: <decode error>" when it does not decode. Not validated here.
Result<runtime::RuntimeManifest, ApiError> project_settings_manifest(const Json& settings);

// The manifest of the App's active runtime release as stored: Invalid "active runtime release is
// invalid: <decode error>" when it does not decode.
Result<runtime::RuntimeManifest, ApiError> active_release_manifest(const Json& stored_manifest);

// The trimmed release reference: 1 to 512 bytes without control characters (below 32, 127 to 159),
// else Invalid "activeReleaseRef is invalid". None stays none.
Result<std::optional<std::string>, ApiError> normalize_active_release_ref(const std::optional<std::string>& ref);

// An object of at most 65536 bytes of compact JSON: Invalid "runtime extension metadata must be an
// object" / "runtime extension metadata is too large".
Result<void, ApiError> check_runtime_extension_metadata(const Json& metadata);

// The trimmed capability and operation id of an extension invocation, checked in order: capability
// identifier (3 to 128 of ASCII letters, digits, "-.:_": "invalid capability length" / "invalid
// capability characters"), capability "chat" or "tool" ("runtime extensions may invoke chat or tool
// capabilities"), operation id identifier ("invalid operation ID length" / "invalid operation ID
// characters"). All Invalid.
struct CheckedInvocationNames {
  std::string capability;
  std::string operation_id;
};
Result<CheckedInvocationNames, ApiError> check_runtime_invocation_names(const RuntimeProfileInvocation& invocation);

// The views: keys in ascending byte order, none as null, stored JSON values as stored.
Json project_runtime_extension_json(const db::ProjectRuntimeExtensionRow& row);
Json runtime_channel_json(const db::RuntimeChannelRow& row);
Json runtime_release_json(const db::RuntimeReleaseRow& row);

}  // namespace wexo::server::api

template <>
struct wexo::json::RecordTraits<wexo::server::api::ImportProjectSettings> {
  using T = wexo::server::api::ImportProjectSettings;
  static constexpr std::string_view name = "ImportProjectSettings";
  static constexpr auto fields = std::tuple{field("settings", &T::settings).alias("manifest")};
};

template <>
struct wexo::json::RecordTraits<wexo::server::api::BootstrapGatewayRuntimeRelease> {
  using T = wexo::server::api::BootstrapGatewayRuntimeRelease;
  static constexpr std::string_view name = "BootstrapGatewayRuntimeRelease";
  static constexpr auto fields =
      std::tuple{field("deploymentId", &T::deploymentId), field("settings", &T::settings).alias("manifest")};
};

template <>
struct wexo::json::RecordTraits<wexo::server::api::ReportRuntimeReleaseApplied> {
  using T = wexo::server::api::ReportRuntimeReleaseApplied;
  static constexpr std::string_view name = "ReportRuntimeReleaseApplied";
  static constexpr auto fields =
      std::tuple{field("deploymentId", &T::deploymentId), field("releaseVersion", &T::releaseVersion),
                 field("contentHash", &T::contentHash)};
};

template <>
struct wexo::json::RecordTraits<wexo::server::api::SetProjectRuntimeExtension> {
  using T = wexo::server::api::SetProjectRuntimeExtension;
  static constexpr std::string_view name = "SetProjectRuntimeExtension";
  static constexpr auto fields =
      std::tuple{field("extensionId", &T::extensionId), optional("enabled", &T::enabled),
                 optional("activeReleaseRef", &T::activeReleaseRef),
                 with_default("metadata", &T::metadata, [] { return wexo::Json::object(); })};
};

template <>
struct wexo::json::RecordTraits<wexo::server::api::CreateProjectRuntimeChannel> {
  using T = wexo::server::api::CreateProjectRuntimeChannel;
  static constexpr std::string_view name = "CreateProjectRuntimeChannel";
  static constexpr auto fields =
      std::tuple{field("name", &T::name), with_default("allowedOrigins", &T::allowedOrigins)};
};

template <>
struct wexo::json::RecordTraits<wexo::server::api::CreateRuntimeLaunchSession> {
  using T = wexo::server::api::CreateRuntimeLaunchSession;
  static constexpr std::string_view name = "CreateRuntimeLaunchSession";
  static constexpr auto fields = std::tuple{field("channelId", &T::channelId), field("launchKey", &T::launchKey)};
};

template <>
struct wexo::json::RecordTraits<wexo::server::api::RuntimeProfileInvocation> {
  using T = wexo::server::api::RuntimeProfileInvocation;
  static constexpr std::string_view name = "RuntimeProfileInvocation";
  static constexpr auto fields =
      std::tuple{field("profileId", &T::profileId),   field("profileVersionId", &T::profileVersionId),
                 field("capability", &T::capability), field("operationId", &T::operationId),
                 field("input", &T::input),           optional("tool", &T::tool).trailing()};
};
