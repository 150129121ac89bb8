#pragma once
// The credential the program's monitor client presents to a Server: an explicit key from the
// environment, or the Device Token of the local Agent Gateway's stored session.

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "cli/config/derived_settings.hpp"
#include "common/platform/env.hpp"
#include "common/result.hpp"
#include "runtime/store/sqlite_runtime_store.hpp"

namespace wexo::cli {

// An explicit key.
struct MonitorKeySource {
  std::string key;
};
// The stored Agent Gateway session under `session_key` in the runtime local store.
struct StoredSessionSource {
  std::string session_key;
  std::shared_ptr<runtime::SqliteRuntimeStore> store;
};
using MonitorCredentialSource = std::variant<MonitorKeySource, StoredSessionSource>;

// WEXO_MONITOR_KEY / WEXO_MONITOR_KEY_FILE, or, when neither is set, WEXO_ADMIN_KEY /
// WEXO_ADMIN_KEY_FILE (the pairs never mix). Within the pair: both set is "set either
// WEXO_MONITOR_KEY or WEXO_MONITOR_KEY_FILE, not both" (for either pair); the key trimmed, blank
// meaning no key; the file read and trimmed ("remote monitor credential <path> could not be read:
// <error>", "remote monitor credential <path> is empty"); neither: no key.
Result<std::optional<std::string>, std::string> read_monitor_key_env(const EnvLookup& lookup = env_text);

// read_monitor_key_env, no key being "remote Server monitoring requires WEXO_MONITOR_KEY (a project
// API key with project read access) or WEXO_MONITOR_KEY_FILE".
Result<std::string, std::string> remote_monitor_key(const EnvLookup& lookup = env_text);

// The key; or the stored session's Device Token (none without a stored session or a token). The
// stored session is read without checking it against a machine identity or a Device Token.
Result<std::optional<std::string>, std::string> resolve_monitor_credential(const MonitorCredentialSource& source);

// For a Server run by this process without a monitor key: the gateway's enrollment settings, its
// runtime store (runtime.sqlite in the gateway home folder) opened, and the session key of the
// settings' profile and Server URL. Errors are returned in their own words.
Result<StoredSessionSource, std::string> stored_session_credential_source(const GatewaySettings& settings);

}  // namespace wexo::cli
