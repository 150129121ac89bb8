#pragma once
// Registering the guest App the Server created for this gateway: kept in the session record,
// saved, announced on the console and passed to the embedding's observer.

#include "common/result.hpp"
#include "gateway/control/guest_records.hpp"
#include "gateway/relay/relay_session.hpp"
#include "gateway/relay/relay_session_config.hpp"
#include "gateway/session/session_record.hpp"
#include "gateway/session/stored_session.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace wexo::gateway {

// Sets the record's guest App (clearing the session to resume) and saves the record; a save error
// is returned and nothing is printed or reported. Then, unless quiet, prints the "Project
// registered" announcement with the endpoint and the API key masked, and calls the observer (also
// when quiet).
Result<void, std::string> register_guest_app(const RelaySessionConfig& config, GatewaySessionRecord& record,
                                             const control::GuestProjectBootstrap& bootstrap,
                                             const std::optional<GatewaySessionStore>& store,
                                             const std::shared_ptr<const GuestAppObserver>& observer);

// A secret as it may be shown: its first 8 characters, "…", its last 4; only "…" when it has 16
// characters or fewer (the two ends would give away most of it).
std::string mask_secret(std::string_view secret);

}  // namespace wexo::gateway
