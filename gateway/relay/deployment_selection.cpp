/*
 * Two selection rules, both built as ordered fallbacks. The first walks the deployment list once
 * per rule, from the most specific match to the weakest, and returns a pointer into the caller's
 * vector, so that vector must outlive the pointer and stay unmodified. The second decides from the
 * deployment chosen that way whether a pending trace record goes up as it is, under a new project
 * key, or not at all.
 */
#include "gateway/relay/deployment_selection.hpp"

#include <algorithm>

namespace wexo::gateway {

const control::RuntimeDeploymentConfiguration* select_runtime_deployment(
    const std::vector<control::RuntimeDeploymentConfiguration>& entries, std::string_view runtime_project_key,
    const std::optional<std::string>& app_id, const std::optional<Uuid>& guest_deployment_id) {
  for (const auto& entry : entries) {
    if (entry.project_slug == runtime_project_key) return &entry;
  }
  // Reached only when no slug matched, so a slug match late in the list still beats an App ID
  // match at its front.
  if (app_id) {
    for (const auto& entry : entries) {
      if (entry.app_id == *app_id) return &entry;
    }
  }
  if (guest_deployment_id) {
    const control::RuntimeDeploymentConfiguration* other = nullptr;
    std::size_t others = 0;
    for (const auto& entry : entries) {
      if (entry.deployment_id != *guest_deployment_id) {
        other = &entry;
        ++others;
      }
    }
    // With guest G, the list {G, A} gives A, while {G, A, B} is ambiguous and gives none. The list
    // {G} has no other entry and falls through to the single-entry rule, which returns G itself.
    if (others == 1) return other;
  }
  if (entries.size() == 1) return &entries.front();
  return nullptr;
}

std::optional<runtime::RuntimeTraceRecord> retarget_pending_trace(const runtime::RuntimeTraceRecord& record,
                                                                  std::string_view current_project_key,
                                                                  const Uuid& selected_deployment_id,
                                                                  const std::optional<TraceProjectRekeying>& rekeying) {
  if (record.project_id == current_project_key) return record;
  // The selected deployment must be the one the re-keying was made for; otherwise the record would
  // go up under a key that belongs to another deployment.
  if (rekeying && record.project_id == rekeying->previous_project_key &&
      rekeying->deployment_id == selected_deployment_id) {
    runtime::RuntimeTraceRecord moved = record;
    moved.project_id = rekeying->new_project_key;
    return moved;
  }
  return std::nullopt;
}

}  // namespace wexo::gateway
