#include "server/api/profiles/profile_documents.hpp"

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/json/writer.hpp"
#include "server/api/models/profile_views.hpp"
#include "server/api/profiles/version_capability_cache.hpp"

namespace wexo::server::api {

namespace {

// Room per version view of a detail document besides its kept texts: the keys around them and the
// archive time.
constexpr std::size_t kViewFrameBytes = 80;

}  // namespace

asio::awaitable<Result<Json, ApiError>> profile_version_view(const db::Database& database,
                                                             db::ProfileVersionRow version) {
  WEXO_CO_TRY(const std::vector<db::ProfileCapabilityRow> capabilities,
              co_await database.list_version_capabilities(version.id));
  co_return profile_version_detail_json(version, capabilities);
}

asio::awaitable<Result<std::string, ApiError>> profile_detail_document(const db::Database& database,
                                                                       db::AgentProfileRow profile,
                                                                       VersionCapabilityCache& cache) {
  WEXO_CO_TRY(std::vector<db::ProfileVersionRow> versions, co_await database.list_profile_versions(profile.id));
  std::vector<std::shared_ptr<const VersionViewText>> views;
  views.reserve(versions.size());
  bool complete = true;
  for (const db::ProfileVersionRow& version : versions) {
    views.push_back(cache.find(version.id));
    complete = complete && views.back() != nullptr;
  }
  if (!complete) {
    // Read after the versions: a version read above has all its capabilities committed with it, so
    // this finds them all; a version added in between has capabilities the walk below does not place.
    WEXO_CO_TRY(std::vector<db::ProfileCapabilityRow> rows, co_await database.list_profile_capabilities(profile.id));
    std::unordered_map<Uuid, std::size_t> index;
    index.reserve(versions.size());
    std::vector<Json> missing(versions.size());
    for (std::size_t i = 0; i < versions.size(); ++i) {
      if (views[i] == nullptr) {
        index.emplace(versions[i].id, i);
        missing[i] = Json::array();
      }
    }
    for (db::ProfileCapabilityRow& row : rows) {
      const auto found = index.find(row.profile_version_id);
      if (found == index.end()) continue;
      missing[found->second].push_back(profile_capability_json_owned(std::move(row)));
    }
    for (const auto& [id, i] : index) {
      auto view = std::make_shared<VersionViewText>();
      view->capabilities = json::write_json(missing[i]);
      append_profile_version_tail(view->version_tail, versions[i]);
      views[i] = view;
      cache.insert(id, std::move(view));
    }
  }
  WEXO_CO_TRY(const std::vector<db::ProfileRolloutRow> rollout, co_await database.list_profile_rollouts(profile.id));

  // The document's members and each view's, in the writer's key order, with the kept texts placed as
  // they are and each version's archive time written now: the same bytes as writing the whole
  // document as one value.
  std::size_t kept_bytes = 0;
  for (const auto& view : views) kept_bytes += view->capabilities.size() + view->version_tail.size();
  std::string document;
  document.reserve(kept_bytes + versions.size() * kViewFrameBytes + 1024);
  document += R"({"profile":)";
  json::append_json(document, agent_profile_json(profile));
  document += R"(,"rollout":)";
  json::append_json(document, json_array_of(rollout, profile_rollout_json));
  document += R"(,"versions":[)";
  for (std::size_t i = 0; i < versions.size(); ++i) {
    if (i > 0) document += ',';
    document += R"({"capabilities":)";
    document += views[i]->capabilities;
    document += R"(,"version":)";
    append_profile_version_head(document, versions[i]);
    document += views[i]->version_tail;
    document += '}';
  }
  document += "]}";
  co_return document;
}

}  // namespace wexo::server::api
