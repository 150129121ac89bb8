#pragma once
// Who calls an App's runtime routes (the JSON-RPC proxy over HTTP and over a WebSocket), and what
// serves that App's runtime. A runtime route authenticates first, then resolves, before it looks at
// anything else of its request:
//
//   auto authenticating = authenticate_runtime_request(state, token);
//   WEXO_CO_TRY(auto caller, co_await std::move(authenticating));
//   auto resolving = resolve_project_runtime(state, slug, caller);
//   WEXO_CO_TRY(auto runtime, co_await std::move(resolving));
//
// Neither writes or logs anything. The management routes of a binding use
// auth::authorize_project_by_slug instead: project API keys and launch tokens never manage an App.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/async/awaitable.hpp"
#include "common/result.hpp"
#include "common/time/timestamp.hpp"
#include "common/uuid.hpp"
#include "gateway/runtime_extension/runtime_extension.hpp"
#include "server/auth/api_key.hpp"
#include "server/db/project_rows.hpp"
#include "server/db/release_rows.hpp"
#include "server/error/api_error.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::runtime_extensions {

// The caller of a runtime route.
struct RuntimeCaller {
  // The holder of the admin key: every App.
  struct Operator {};
  // The holder of an active project API key.
  struct ApiKey {
    auth::ApiKeyRecord key;
  };
  // A front end holding the token of an unexpired launch session of one App.
  struct LaunchSession {
    Uuid project_id;
    Timestamp expires_at;
  };

  std::variant<Operator, ApiKey, LaunchSession> kind;
};

// An App's runtime as a route forwards to it: the setting is enabled and has a release reference,
// and the extension (a copy, held for the whole call) is the configured one the setting names.
struct ResolvedProjectRuntime {
  db::ProjectRecord project;
  db::ProjectRuntimeExtensionRow setting;
  gateway::RuntimeExtension extension;
};

// The token as the route took it (Authorization header or `token` query value), trimmed of white
// space here: Unauthorized when nothing is left. The admin key is the operator; a deployment
// credential, valid or not, authenticates nothing. Otherwise its digest names an active project API
// key or, failing that, an unexpired launch session; neither is Forbidden. A stored key that cannot
// be read is Internal; a failed statement Database.
asio::awaitable<Result<RuntimeCaller, ApiError>> authenticate_runtime_request(const AppState& state,
                                                                              std::optional<std::string> token);

// The App of `slug` (compared exactly; NotFound) when the caller may reach its runtime: a key or a
// session of another App is Forbidden, a key without the `runtime` permission EndpointAccessDenied.
// No binding, a disabled one or one without release reference is RuntimeNotPublished; a binding
// whose extension is not configured (any more) RuntimeExtensionUnavailable. The App's own enabled
// flag plays no part.
asio::awaitable<Result<ResolvedProjectRuntime, ApiError>> resolve_project_runtime(const AppState& state,
                                                                                  std::string slug,
                                                                                  RuntimeCaller caller);

}  // namespace wexo::server::runtime_extensions
