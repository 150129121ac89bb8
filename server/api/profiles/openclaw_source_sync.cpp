/*
 * Copies what an agent holds into a new version of its profile. The active version supplies
 * everything the gateway does not: runtime, presentation, the other persona and source members,
 * and the capabilities that are not tools. The snapshot is read completely and the connection
 * closed before the version is built and stored, and the store is the only write. A failure at any
 * earlier point therefore leaves the profile as it was.
 */
#include "server/api/profiles/openclaw_source_sync.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "common/json/member.hpp"
#include "common/time/rfc3339.hpp"
#include "server/api/profiles/openclaw_source.hpp"
#include "server/api/profiles/profile_creation.hpp"
#include "server/api/providers/openclaw_gateway.hpp"
#include "server/api/validation/field_rules.hpp"

namespace wexo::server::api {
namespace {

std::uint64_t saturating_add(std::uint64_t total, std::uint64_t more) {
  // Compares against the room left, so the sum itself cannot wrap. With a total 2 below the
  // maximum, adding 5 gives the maximum, because 5 > 2.
  return more > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                  : total + more;
}

// The active version's capabilities with every "tool" capability dropped, the OpenClaw ones moved
// to the resolved key, and one tool capability with the catalog when it has entries.
std::vector<db::ProfileCapabilityDraft> synced_capabilities(const std::vector<db::ProfileCapabilityRow>& rows,
                                                            const OpenClawProfileSource& target,
                                                            std::vector<Json> tools) {
  std::vector<db::ProfileCapabilityDraft> drafts;
  for (const auto& row : rows) {
    // Old tool rows are dropped whatever their provider, so an agent without tools ends up with no
    // tool capability.
    if (row.kind == "tool") continue;
    // Only the provider key of OpenClaw rows follows the target; their resource ids stay as they
    // were.
    drafts.push_back({.kind = row.kind,
                      .provider_type = row.provider_type,
                      .provider_key = row.provider_type == "openclaw" ? target.provider_key : row.provider_key,
                      .resource_id = row.resource_id,
                      .config = row.config,
                      .input_schema = row.input_schema,
                      .output_schema = row.output_schema});
  }
  // All catalog entries go into one capability under config "tools", not one capability each.
  if (!tools.empty()) {
    Json config = Json::object();
    config["tools"] = Json(std::move(tools));
    drafts.push_back({.kind = "tool",
                      .provider_type = "openclaw",
                      .provider_key = target.provider_key,
                      .resource_id = target.agent_id,
                      .config = std::move(config),
                      .input_schema = Json::object(),
                      .output_schema = Json::object()});
  }
  return drafts;
}

}  // namespace

asio::awaitable<Result<OpenClawAgentSnapshot, ApiError>> read_openclaw_agent_snapshot(
    openclaw::OpenClawRpcClient& client, const std::string& agent_id) {
  auto list_agents = client.list_agents();
  auto agents = co_await std::move(list_agents);
  if (!agents) co_return unexpected(ApiError::provider(std::move(agents).error()));
  // Checked first, so that an unknown agent id answers NotFound and not with an error of the file
  // listing.
  const bool listed =
      std::any_of(agents->begin(), agents->end(), [&](const auto& agent) { return agent.id == agent_id; });
  if (!listed) co_return unexpected(ApiError::not_found());

  auto list_files = client.list_agent_files(agent_id);
  auto files = co_await std::move(list_files);
  if (!files) co_return unexpected(ApiError::provider(std::move(files).error()));
  // Bounds the number of fetches in the loop below, each of which is a round trip to the gateway.
  if (files->size() > kMaxOpenClawListedFiles) {
    co_return unexpected(ApiError::provider("OpenClaw returned too many editable agent files"));
  }

  OpenClawAgentSnapshot snapshot;
  std::uint64_t total = 0;
  for (auto& file : *files) {
    if (file.missing) continue;
    std::optional<std::string> content = std::move(file.content);
    // Content that came with the listing is used as it is; only a file without it costs a request.
    // An empty text counts as content.
    if (!content) {
      auto get = client.get_agent_file(agent_id, file.name);
      auto fetched = co_await std::move(get);
      if (!fetched) co_return unexpected(ApiError::provider(std::move(fetched).error()));
      if (!fetched->content)
        co_return unexpected(ApiError::provider("OpenClaw did not return content for " + file.name));
      content = std::move(fetched->content);
    }
    // Names count as well: "A.md" with 524,284 bytes makes exactly 524,288 and passes, one byte
    // more is refused. The test runs after each file, so an agent over the limit is not read to
    // its end.
    total = saturating_add(total, saturating_add(file.name.size(), content->size()));
    if (total > kMaxOpenClawPersonaBytes)
      co_return unexpected(ApiError::provider("OpenClaw agent persona files are too large"));
    // A repeated name replaces the earlier text here, but both have counted towards the total.
    snapshot.files.insert_or_assign(file.name, std::move(*content));
  }

  // A gateway without a tools catalog is told by its hello, not by the wording of an error.
  if (client.advertises("tools.catalog")) {
    auto catalog = client.tools_catalog(agent_id);
    auto tools = co_await std::move(catalog);
    if (!tools) co_return unexpected(ApiError::provider(std::move(tools).error()));
    snapshot.tools = std::move(*tools);
  }
  co_return snapshot;
}

asio::awaitable<Result<db::ProfileVersionRow, ApiError>> sync_openclaw_profile_source(const AppState& state,
                                                                                      std::string slug, Uuid app_id,
                                                                                      Uuid profile_id,
                                                                                      SyncProfileSource body,
                                                                                      async::Clock& clock) {
  auto load_profile = state.database.get_project_profile(app_id, profile_id);
  auto profile = co_await std::move(load_profile);
  if (!profile) co_return unexpected(std::move(profile).error());
  // The sync builds on the active version, so a profile without one has no source to resolve and
  // nothing to carry over.
  if (!profile->active_version_id) {
    co_return unexpected(ApiError::conflict("profile does not have an active version to sync"));
  }
  auto load_version = state.database.get_profile_version(profile_id, *profile->active_version_id);
  auto active = co_await std::move(load_version);
  if (!active) co_return unexpected(std::move(active).error());
  auto load_capabilities = state.database.list_version_capabilities(active->id);
  auto capabilities = co_await std::move(load_capabilities);
  if (!capabilities) co_return unexpected(std::move(capabilities).error());
  WEXO_CO_TRY(OpenClawProfileSource target, resolve_openclaw_profile_source(active->source, *capabilities));

  // The slug is not needed after this and is moved. The clock passed here is also the one that
  // stamps "syncedAt".
  auto open = connect_openclaw_gateway(state, std::move(slug), target.provider_key, clock);
  WEXO_CO_TRY(openclaw::OpenClawRpcClient client, co_await std::move(open));
  auto read = read_openclaw_agent_snapshot(client, target.agent_id);
  WEXO_CO_TRY(OpenClawAgentSnapshot snapshot, co_await std::move(read));
  // The snapshot owns its texts and tools, so it outlives the connection. A failed close ends the
  // sync before anything is stored.
  auto close = client.close();
  auto closed = co_await std::move(close);
  if (!closed) co_return unexpected(ApiError::provider(std::move(closed).error()));

  if (!active->persona.is_object()) co_return unexpected(ApiError::invalid("profile persona must be an object"));
  Json persona = active->persona;
  // Replaces the whole "files" member and keeps the others: {"tone": "dry", "files": {"a": "1"}}
  // with a snapshot of b = "2" becomes {"tone": "dry", "files": {"b": "2"}}. Each present file is
  // named in the new version, which the activation demands of listed files with text.
  persona["files"] = Json(snapshot.files);
  if (!active->source.is_object()) co_return unexpected(ApiError::invalid("profile source must be an object"));
  Json source = active->source;
  source["type"] = "openclaw";
  // Writes the resolved values back, so a key or agent id that came from a capability now stands
  // in the source and later resolutions no longer depend on the order of capabilities.
  source["providerKey"] = target.provider_key;
  source["resourceId"] = target.agent_id;
  source["managed"] = true;
  source["syncedAt"] = format_rfc3339_offset(std::chrono::floor<Timestamp::duration>(clock.wall_now()));

  WEXO_CO_TRY(std::optional<std::string> summary,
              optional_text_field("change summary", body.change_summary, kMaxChangeSummaryBytes));
  // Runtime and presentation are copied unchanged. The default summary is used only when the
  // request yields none.
  db::NewProfileVersion version{.persona = std::move(persona),
                                .runtime = active->runtime,
                                .presentation = active->presentation,
                                .source = std::move(source),
                                .capabilities = synced_capabilities(*capabilities, target, std::move(snapshot.tools)),
                                .change_summary = summary.value_or(std::string(kOpenClawSyncSummary))};
  auto store = state.database.create_profile_version(profile_id, version);
  co_return co_await std::move(store);
}

}  // namespace wexo::server::api
