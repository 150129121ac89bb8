#pragma once
// What one monitor connection may see, fixed from its credential when it connects:
//
//   the admin key                         no scope: everything
//   a deployment credential granting      the Apps whose owner is the credential's subject (none
//     project:read or project:write         owned: an empty scope, which sees nothing)
//   "Bearer " and a project API key        its own App
//     with `project` read or write
//
//   auto authorizing = authorize_monitor_connection(state, request.headers);
//   WEXO_CO_TRY(std::optional<MonitorScope> scope, co_await std::move(authorizing));

#include <optional>
#include <set>
#include <string>

#include "common/async/awaitable.hpp"
#include "common/net/http_headers.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "server/error/api_error.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server {

struct MonitorScope {
  std::set<Uuid> project_ids;
  std::set<std::string> project_slugs;  // compared exactly, case-sensitive

  bool operator==(const MonitorScope&) const = default;
};

// The scope of the credential in the request's Authorization header; none for the admin key.
// The operator check (the admin key, or a deployment credential needing project:read) comes first;
// when it refuses, only "Bearer " followed by a text with the project-key prefix is read as a project
// key, otherwise the operator check's refusal is answered (Unauthorized, or Forbidden for a credential
// granting no project operation). A project key: Forbidden when no active key has its digest,
// EndpointAccessDenied when its `project` permission is none, then its App's NotFound / Database.
// Database errors are answered as Database.
asio::awaitable<Result<std::optional<MonitorScope>, ApiError>> authorize_monitor_connection(
    const AppState& state, const net::HttpHeaders& headers);

}  // namespace wexo::server
