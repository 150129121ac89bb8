#include "cli/agent_gateway/session_preparation.hpp"

#include <chrono>

#include "common/platform/file_write.hpp"
#include "gateway/identity/machine_identity.hpp"
#include "runtime/store/sqlite_runtime_store.hpp"

namespace wexo::cli {
namespace {

using gateway::GatewaySessionRecord;
using gateway::GatewaySessionStore;
using SessionLoad = Result<std::optional<GatewaySessionRecord>, std::string>;

SessionLoad load_session(const GatewaySessionStore& store) {
  return gateway::load_stored_gateway_session(*store.runtime_store, store.state_key, std::nullopt, std::nullopt);
}

// A new session, not saved.
Result<GatewaySessionRecord, std::string> new_session() {
  WEXO_TRY(auto identity, gateway::MachineIdentity::generate());
  WEXO_TRY(const std::uint64_t now, unix_time_seconds());
  return GatewaySessionRecord::create(std::move(identity), now);
}

// The store with the key of the profile label.
Result<GatewaySessionStore, std::string> open_profile_store(const GatewaySettings& settings) {
  WEXO_TRY(auto enrollment, gateway_enrollment_settings(settings));
  return open_session_store(enrollment, settings.profile);
}

}  // namespace

Result<gateway::GatewayEnrollmentSettings, std::string> gateway_enrollment_settings(const GatewaySettings& settings) {
  return gateway::load_gateway_enrollment_settings(settings.server_address, settings.app_id,
                                                   !settings.server_is_remote);
}

Result<GatewaySessionStore, std::string> open_session_store(const gateway::GatewayEnrollmentSettings& settings,
                                                            std::string_view scope) {
  auto opened = runtime::SqliteRuntimeStore::open(gateway::runtime_store_path(settings));
  if (!opened) return unexpected(opened.error().message());
  WEXO_TRY(std::string key, gateway::gateway_session_state_key(scope, settings.server_address));
  return GatewaySessionStore{std::move(key), std::move(opened).value(), false};
}

Result<GatewaySessionRecord, std::string> load_or_create_stored_session(const GatewaySessionStore& store) {
  WEXO_TRY(auto stored, load_session(store));
  if (stored) return std::move(*stored);
  WEXO_TRY(GatewaySessionRecord session, new_session());
  WEXO_CHECK(gateway::save_stored_gateway_session(store, session));
  return session;
}

Result<void, std::string> prepare_app_session(const GatewaySettings& settings) {
  if (!settings.app_scope || *settings.app_scope == settings.profile) return {};
  WEXO_TRY(auto enrollment, gateway_enrollment_settings(settings));
  WEXO_TRY(GatewaySessionStore profile_store, open_session_store(enrollment, settings.profile));

  WEXO_TRY(auto carried, load_session(profile_store));
  if (!carried) {
    WEXO_TRY(std::string app_key, gateway::gateway_session_state_key(*settings.app_scope, enrollment.server_address));
    const GatewaySessionStore app_store{std::move(app_key), profile_store.runtime_store, false};
    WEXO_TRY(auto from_app_scope, load_session(app_store));
    if (from_app_scope) WEXO_CHECK(gateway::save_stored_gateway_session(profile_store, *from_app_scope));
  }
  if (!settings.app_id) return {};

  WEXO_TRY(auto stored, load_session(profile_store));
  GatewaySessionRecord session;
  if (stored) {
    session = std::move(*stored);
  } else {
    WEXO_TRY(session, new_session());
  }
  if (session.pending_app_id) return {};
  session.pending_app_id = *settings.app_id;
  return gateway::save_stored_gateway_session(profile_store, session);
}

Result<void, std::string> record_pending_app(const GatewaySettings& settings, std::string_view app_id) {
  WEXO_TRY(GatewaySessionStore store, open_profile_store(settings));
  WEXO_TRY(GatewaySessionRecord session, load_or_create_stored_session(store));
  if (session.device_token || session.pending_app_id == app_id) return {};
  session.pending_app_id = std::string(app_id);
  return gateway::save_stored_gateway_session(store, session);
}

Result<void, std::string> forget_guest_app(const GatewaySettings& settings) {
  WEXO_TRY(GatewaySessionStore store, open_profile_store(settings));
  WEXO_TRY(auto stored, load_session(store));
  if (!stored || !stored->guest_app) return {};
  stored->guest_app.reset();
  return gateway::save_stored_gateway_session(store, *stored);
}

Result<std::optional<std::string>, std::string> stored_guest_app_id(const GatewaySettings& settings) {
  WEXO_TRY(GatewaySessionStore store, open_profile_store(settings));
  WEXO_TRY(auto stored, load_session(store));
  if (!stored || !stored->guest_app || stored->guest_app->app_id.empty()) return std::optional<std::string>();
  return std::optional<std::string>(stored->guest_app->app_id);
}

Result<std::uint64_t, std::string> unix_time_seconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return unexpected(std::string("system clock is set before 1970-01-01"));
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

Result<void, std::string> ensure_directory(const std::filesystem::path& folder) { return create_folders(folder, 0700); }

}  // namespace wexo::cli
