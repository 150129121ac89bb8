/*
 * Finds the credential for a Server's monitor stream, either a key from the environment or the
 * device token of a stored gateway session. An empty optional means that no credential is
 * available yet, which callers can tell apart from an error. stored_session_credential_source
 * opens the store once, and resolve_monitor_credential then reads the session from it on each
 * call.
 */
#include "cli/launcher/monitor_credentials.hpp"

#include <fmt/format.h>

#include "common/text/unicode.hpp"
#include "gateway/enrollment_settings.hpp"
#include "gateway/session/stored_session.hpp"

namespace wexo::cli {
namespace {

constexpr std::string_view kMonitorKeyVariable = "WEXO_MONITOR_KEY";
constexpr std::string_view kAdminKeyVariable = "WEXO_ADMIN_KEY";

// Having both set is an error before either is looked at. Text is trimmed, so a trailing newline
// in a key file does no harm; a file with nothing left after trimming is an error rather than a
// missing key.
Result<std::optional<std::string>, std::string> read_key_pair(const std::optional<std::string>& key,
                                                              const std::optional<std::string>& file) {
  if (key && file) return unexpected(std::string("set either WEXO_MONITOR_KEY or WEXO_MONITOR_KEY_FILE, not both"));
  if (key) return trim_optional_text(key);
  if (!file) return std::optional<std::string>();
  auto content = read_text_file(*file);
  if (!content)
    return unexpected(fmt::format("remote monitor credential {} could not be read: {}", *file, content.error()));
  std::optional<std::string> trimmed = trim_optional_text(*content);
  if (!trimmed) return unexpected(fmt::format("remote monitor credential {} is empty", *file));
  return trimmed;
}

}  // namespace

Result<std::optional<std::string>, std::string> read_monitor_key_env(const EnvLookup& lookup) {
  const std::string monitor(kMonitorKeyVariable);
  std::optional<std::string> key = lookup(monitor);
  std::optional<std::string> file = lookup(monitor + "_FILE");
  // The admin pair is consulted only when both monitor variables are unset. One that is set but
  // blank still counts as set and blocks the fallback.
  if (!key && !file) {
    const std::string admin(kAdminKeyVariable);
    key = lookup(admin);
    file = lookup(admin + "_FILE");
  }
  return read_key_pair(key, file);
}

Result<std::string, std::string> remote_monitor_key(const EnvLookup& lookup) {
  WEXO_TRY(std::optional<std::string> key, read_monitor_key_env(lookup));
  if (!key) {
    return unexpected(
        std::string("remote Server monitoring requires WEXO_MONITOR_KEY (a project API key with "
                    "project read access) or WEXO_MONITOR_KEY_FILE"));
  }
  return std::move(*key);
}

Result<std::optional<std::string>, std::string> resolve_monitor_credential(const MonitorCredentialSource& source) {
  if (const auto* key = std::get_if<MonitorKeySource>(&source)) return std::optional<std::string>(key->key);
  const auto& stored = std::get<StoredSessionSource>(source);
  WEXO_TRY(auto session,
           gateway::load_stored_gateway_session(*stored.store, stored.session_key, std::nullopt, std::nullopt));
  // No stored session and a session without a device token both come back as an empty optional,
  // not as an error.
  if (!session) return std::optional<std::string>();
  return session->device_token;
}

Result<StoredSessionSource, std::string> stored_session_credential_source(const GatewaySettings& settings) {
  WEXO_TRY(auto enrollment, gateway::load_gateway_enrollment_settings(settings.server_address, settings.app_id,
                                                                      !settings.server_is_remote));
  auto store = runtime::SqliteRuntimeStore::open(gateway::runtime_store_path(enrollment));
  if (!store) return unexpected(store.error().message());
  // The session key uses the server address from the loaded enrollment, the same settings that
  // gave the store's path, so store and key belong together.
  WEXO_TRY(std::string key, gateway::gateway_session_state_key(settings.profile, enrollment.server_address));
  return StoredSessionSource{std::move(key), std::move(*store)};
}

}  // namespace wexo::cli
