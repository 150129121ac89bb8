#pragma once
// Syncing a profile from its OpenClaw agent: the agent's editable files and tools catalog are read
// over the gateway's RPC and stored as the profile's next version, beside the others. The profile's
// active version and rollout stay as they are, and nothing is written to OpenClaw.
//
//   WEXO_CO_TRY(auto version, co_await sync_openclaw_profile_source(state, app.slug, app.id, profile_id, body));

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/async/awaitable.hpp"
#include "common/async/clock.hpp"
#include "common/json/value.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "gateway/openclaw/rpc_client.hpp"
#include "server/api/models/profile_models.hpp"
#include "server/db/profile_rows.hpp"
#include "server/error/api_error.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

inline constexpr std::size_t kMaxOpenClawListedFiles = 32;
inline constexpr std::uint64_t kMaxOpenClawPersonaBytes = 524'288;
inline constexpr std::string_view kOpenClawSyncSummary = "Synced from OpenClaw";

// What the sync reads of the agent: its present files by name (a repeated name keeps the later
// text) and its tools catalog entries.
struct OpenClawAgentSnapshot {
  std::map<std::string, std::string> files;
  std::vector<Json> tools;
};

// Over an open connection: the agent must be in "agents.list" (NotFound otherwise); at most 32
// listed files, missing ones counted ("OpenClaw returned too many editable agent files", before any
// fetch); present files without content are fetched ("OpenClaw did not return content for {name}"
// when the reply has none); names plus contents at most 524,288 bytes ("OpenClaw agent persona
// files are too large"); the tools catalog only when the gateway advertised "tools.catalog", else
// no tools. The client's own failures are Provider with their text.
asio::awaitable<Result<OpenClawAgentSnapshot, ApiError>> read_openclaw_agent_snapshot(
    openclaw::OpenClawRpcClient& client, const std::string& agent_id);

// The whole sync of the App's profile from its active version; the stored new version. Conflict
// "profile does not have an active version to sync"; the source check's refusals; the connection's
// failures; the snapshot's; Invalid "profile persona must be an object" / "profile source must be
// an object"; Invalid "invalid change summary" (checked after the gateway was contacted; nothing is
// stored).
asio::awaitable<Result<db::ProfileVersionRow, ApiError>> sync_openclaw_profile_source(
    const AppState& state, std::string slug, Uuid app_id, Uuid profile_id, SyncProfileSource body,
    async::Clock& clock = async::SystemClock::instance());

}  // namespace wexo::server::api
