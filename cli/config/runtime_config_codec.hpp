#pragma once
// The field tables of the configuration records: key names, which keys are required, and the key
// order used in messages and when a configuration is turned into a value tree (-c/--config
// overrides edit that tree). Every table refuses keys it does not define.

#include "cli/config/runtime_config.hpp"
#include "common/json/codec.hpp"
#include "common/json/path_codec.hpp"

namespace wexo::cli::detail {
inline bool no_extensions(const std::vector<RuntimeExtensionConfig>& list) { return list.empty(); }
}  // namespace wexo::cli::detail

namespace wexo::json {

template <>
struct RecordTraits<cli::ServerDashboardConfig> {
  static constexpr std::string_view name = "ServerDashboardConfig";
  static constexpr auto fields = std::tuple{field("address", &cli::ServerDashboardConfig::address)};
};

template <>
struct RecordTraits<cli::AccessTokenAuthorityConfig> {
  static constexpr std::string_view name = "AccessTokenAuthorityConfig";
  static constexpr auto fields = std::tuple{field("url", &cli::AccessTokenAuthorityConfig::url)};
};

template <>
struct RecordTraits<cli::RuntimeExtensionConfig> {
  static constexpr std::string_view name = "RuntimeExtensionConfig";
  static constexpr auto fields = std::tuple{field("manifest", &cli::RuntimeExtensionConfig::manifest),
                                            field("base_url", &cli::RuntimeExtensionConfig::base_url),
                                            optional("credential", &cli::RuntimeExtensionConfig::credential),
                                            optional("credential_file", &cli::RuntimeExtensionConfig::credential_file)};
};

template <>
struct RecordTraits<cli::ServerRuntimeConfig> {
  static constexpr std::string_view name = "ServerRuntimeConfig";
  static constexpr auto fields =
      std::tuple{field("address", &cli::ServerRuntimeConfig::address),
                 optional("dashboard", &cli::ServerRuntimeConfig::dashboard),
                 optional("deployment_id", &cli::ServerRuntimeConfig::deployment_id),
                 optional("database_url", &cli::ServerRuntimeConfig::database_url),
                 optional("database_url_file", &cli::ServerRuntimeConfig::database_url_file),
                 with_default("runtime_extensions", &cli::ServerRuntimeConfig::runtime_extensions)
                     .omit_if(&cli::detail::no_extensions),
                 optional("authority", &cli::ServerRuntimeConfig::authority)};
};

template <>
struct RecordTraits<cli::GatewayRuntimeConfig> {
  static constexpr std::string_view name = "GatewayRuntimeConfig";
  static constexpr auto fields = std::tuple{field("address", &cli::GatewayRuntimeConfig::address)};
};

// The App id of a legacy upgrade is not part of the document and is not listed here.
template <>
struct RecordTraits<cli::RuntimeConfig> {
  static constexpr std::string_view name = "RuntimeConfig";
  static constexpr auto fields =
      std::tuple{optional("server", &cli::RuntimeConfig::server), optional("gateway", &cli::RuntimeConfig::gateway)};
};

}  // namespace wexo::json
