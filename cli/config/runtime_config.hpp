#pragma once
// The program's configuration document (~/.wexo/config.toml or a profile file) as records.
//
// Reading is structural only: values are kept exactly as written (paths stay relative, nothing is
// trimmed). Meaning and cross-key rules are checked by the validation functions declared here and
// defined in runtime_config_validate.cpp.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/json/error.hpp"
#include "common/json/value.hpp"
#include "common/result.hpp"

namespace wexo::cli {

// [server.dashboard]
struct ServerDashboardConfig {
  std::string address;  // host:port, without a scheme

  bool operator==(const ServerDashboardConfig&) const = default;
};

// [server.authority]
struct AccessTokenAuthorityConfig {
  std::string url;

  bool operator==(const AccessTokenAuthorityConfig&) const = default;
};

// One [[server.runtime_extensions]] entry.
struct RuntimeExtensionConfig {
  std::filesystem::path manifest;
  std::string base_url;
  std::optional<std::string> credential;
  std::optional<std::filesystem::path> credential_file;

  bool operator==(const RuntimeExtensionConfig&) const = default;

  // The extension's credential: `credential` exactly as written, or the trimmed content of
  // `credential_file` (relative to `config_dir` unless absolute). Exactly one of them must be set.
  Result<std::string, std::string> resolve_credential(const std::filesystem::path& config_dir) const;
};

// [server]
struct ServerRuntimeConfig {
  std::string address;
  std::optional<ServerDashboardConfig> dashboard;
  std::optional<std::string> deployment_id;
  std::optional<std::string> database_url;
  std::optional<std::filesystem::path> database_url_file;
  std::vector<RuntimeExtensionConfig> runtime_extensions;
  std::optional<AccessTokenAuthorityConfig> authority;

  bool operator==(const ServerRuntimeConfig&) const = default;

  // The checks of the [server] table: database settings, deployment id with authority, and
  // server.address as an Agent Gateway connect address. Uses the system resolver.
  Result<void, std::string> validate() const;
};

// [gateway]
struct GatewayRuntimeConfig {
  std::string address;

  bool operator==(const GatewayRuntimeConfig&) const = default;
};

struct LoadedConfig;

// The whole document.
struct RuntimeConfig {
  std::optional<ServerRuntimeConfig> server;
  std::optional<GatewayRuntimeConfig> gateway;
  // Taken from a legacy file by the upgrade; never read from or written to the document.
  std::optional<std::string> app_id;

  bool operator==(const RuntimeConfig&) const = default;

  // Reads a parsed TOML document (see parse_toml_document) strictly: every table refuses keys it
  // does not define. The error's `message` is the text to show ("unknown field `x`, expected ...",
  // "missing field `address`", "invalid type: ..., expected ..."); its `path` names the key where
  // it arose ("server.api_addr", "server.runtime_extensions[1].manifest"), or the table of a missing
  // key ("server.dashboard"). A record may also be written as an array of its values in key order
  // (trailing optional values left out), as the codec's array form allows.
  static Result<RuntimeConfig, json::JsonError> from_toml_table(const Json& table);

  // The configuration as a value tree of the same shape (absent keys left out, an empty extension
  // list left out, the App id not included); from_toml_table reads it back.
  Json to_toml_table() const;

  // The value tree that -c/--config overrides edit: to_toml_table, refused with "path contains
  // invalid UTF-8 characters" when a path is not UTF-8 text.
  Result<Json, std::string> to_value_tree() const;

  // Loads the configuration of a run: ~/.wexo/<profile>.toml, or ~/.wexo/config.toml (created with
  // the default configuration when missing); a legacy file is upgraded and saved back; `overrides`
  // ("key=value", command-line order) then apply to this run only; with a [gateway] table,
  // ~/.wexo/providers.json is created when missing. The first failure is returned as its text.
  static Result<LoadedConfig, std::string> load(const std::optional<std::string>& profile,
                                                std::span<const std::string> overrides);

  // Writes the rendered configuration to `path` through a temp file and a rename (never in place),
  // 0600 with new folders 0700 since the file can hold database URLs and credentials. A rendering
  // error is "Wexo runtime configuration could not be encoded: <reason>"; write errors are those of
  // write_file_with_parents.
  Result<void, std::string> save(const std::filesystem::path& path) const;

  // The configuration created when no file exists: Server and Agent Gateway on
  // http://127.0.0.1:6790.
  static RuntimeConfig default_config();

  // Checks a configuration read from `path` (named in the no-table message); returns it unchanged.
  static Result<RuntimeConfig, std::string> validate(const std::filesystem::path& path, RuntimeConfig config);

  // Whether this process runs the Server: true when server.address is an address of this machine,
  // otherwise as WEXO_DEPLOYMENT_MODE says ("self-hosted" true; unset, empty or "local" false).
  Result<bool, std::string> hosts_server() const;
};

// The configuration of a run, as RuntimeConfig::load returns it.
struct LoadedConfig {
  std::filesystem::path path;          // the file read or created (base or profile file)
  std::optional<std::string> profile;  // the profile name; none for the base file
  RuntimeConfig config;                // after upgrade, overrides and validation

  bool operator==(const LoadedConfig&) const = default;
};

// A reading error of from_toml_table as shown to the user: the message, then the key path where it
// arose: "invalid type: integer `1`, expected a string at `server.address`". An unknown key is named
// once, by the message; the path is then its table's: "unknown field `api_addr`, expected one of ...
// at `server`" (none for a top-level key).
std::string config_read_error_text(const json::JsonError& error);

// The check of gateway.address: "gateway.address is invalid: <reason>" on failure.
Result<void, std::string> validate_gateway_address(const std::string& address);

// The complete text of a configuration file. Fails only on a path that is not valid UTF-8
// ("path contains invalid UTF-8 characters").
Result<std::string, std::string> render_runtime_config_toml(const RuntimeConfig& config);

}  // namespace wexo::cli
