#pragma once
// Bringing an App's primary deployment in line with a changed runtime provider connection: the
// active release's manifest takes the connection's settings and resources, the agents on that
// provider take its generation settings, the App's profiles served by it are rebuilt, and a changed
// manifest is published and activated on the primary deployment in one transaction.
//
//   auto syncing = sync_runtime_provider_release(state, app.id, provider_key, connection.config);
//   WEXO_CO_TRY(std::optional<Json> synced, co_await std::move(syncing));
//   reply["runtimeSync"] = synced ? *synced : Json(nullptr);

#include <optional>
#include <string>

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "server/error/api_error.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

// None, with nothing written, when the App has no primary deployment, it has configuration sync off
// or no active release, its manifest has no provider under the connection's runtime key (its
// "runtimeProviderKey" when that is text, else `provider_key`), or the new content is that of the
// active release. Otherwise {"deployment", "runtimeRelease"} as read after the change: the release is
// the App's next version (created_by null), or the stored release that already has this content,
// and the deployment's gateways have been told. Invalid "active runtime release is invalid: ..."
// for a stored manifest that does not read; the settings, generation and rebuild errors unchanged;
// Conflict "primary deployment must enable runtime configuration sync" when the deployment stopped
// being the primary one with sync on before the update, with nothing written.
asio::awaitable<Result<std::optional<OrderedJson>, ApiError>> sync_runtime_provider_release(const AppState& state,
                                                                                            Uuid project_id,
                                                                                            std::string provider_key,
                                                                                            const Json& config);

}  // namespace wexo::server::api
