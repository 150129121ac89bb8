#pragma once
// The small steps the Agent Gateway, the status reports and the launcher's local App preparation
// take on the gateway's stored session before any connection: opening the runtime store under the
// session key of a scope, loading or creating the session, carrying a session over from the older
// App scope, noting the App the gateway should join, and forgetting or reading its guest App.
//
//   WEXO_CHECK(prepare_app_session(settings));
//   WEXO_TRY(auto enrollment, gateway_enrollment_settings(settings));
//   WEXO_TRY(gateway::GatewaySessionStore store, open_session_store(enrollment, settings.profile));
//   WEXO_TRY(gateway::GatewaySessionRecord session, load_or_create_stored_session(store));
//
// Every failure is the text of the step that failed; nothing is retried. The store is called
// synchronously and held only for the length of one operation.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/config/derived_settings.hpp"
#include "common/result.hpp"
#include "gateway/enrollment_settings.hpp"
#include "gateway/session/session_record.hpp"
#include "gateway/session/stored_session.hpp"

namespace wexo::cli {

// load_gateway_enrollment_settings with the settings' Server address and App id, the Server being
// local exactly when it is not remote.
Result<gateway::GatewayEnrollmentSettings, std::string> gateway_enrollment_settings(const GatewaySettings& settings);

// The runtime store at runtime_store_path of the settings, opened, with the key of `scope` and the
// settings' Server address (gateway_session_state_key's text when the scope or address is refused).
Result<gateway::GatewaySessionStore, std::string> open_session_store(const gateway::GatewayEnrollmentSettings& settings,
                                                                     std::string_view scope);

// The session stored under the store's key, unchanged; when none is stored, a new one with a fresh
// machine identity and the current time, saved before it is returned.
Result<gateway::GatewaySessionRecord, std::string> load_or_create_stored_session(
    const gateway::GatewaySessionStore& store);

// With an App scope other than the profile label: a session stored only under the App scope is
// copied to the profile label's key (the original stays); then, with an App id configured, the
// profile's session (created when missing) gets that App id as its pending App unless it already
// has one, and is saved. Without an App scope nothing is opened.
Result<void, std::string> prepare_app_session(const GatewaySettings& settings);

// Notes `app_id` as the pending App of the profile's session (created when missing) unless the
// session already has a Device Token or that pending App id; saves only when it changed something.
Result<void, std::string> record_pending_app(const GatewaySettings& settings, std::string_view app_id);

// Removes the guest App from the profile's stored session; writes only when there was one.
Result<void, std::string> forget_guest_app(const GatewaySettings& settings);

// The App id of the guest App in the profile's stored session; none without a session, a guest App
// or an App id in it.
Result<std::optional<std::string>, std::string> stored_guest_app_id(const GatewaySettings& settings);

// Whole seconds since 1970-01-01 00:00 UTC; a clock set before then gives an error text.
Result<std::uint64_t, std::string> unix_time_seconds();

// Creates the folder and its missing parents (new ones 0700: the gateway's folders hold its
// credentials). "<folder> could not be created: <reason>".
Result<void, std::string> ensure_directory(const std::filesystem::path& folder);

}  // namespace wexo::cli
