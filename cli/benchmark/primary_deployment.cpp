/*
 * Scans the deployments for the single primary one whose binding ids include all the given ids. A
 * second match ends the scan with no result, so an ambiguous choice is never settled by list
 * order.
 */
#include "cli/benchmark/primary_deployment.hpp"

#include <algorithm>

namespace wexo::benchmark {

std::optional<PrimaryDeployment> find_primary_deployment(
    std::span<const control::RuntimeDeploymentConfiguration> deployments, std::span<const Uuid> binding_ids) {
  const control::RuntimeDeploymentConfiguration* match = nullptr;
  for (const control::RuntimeDeploymentConfiguration& deployment : deployments) {
    if (!deployment.is_primary) continue;
    // With no binding ids this holds for every primary deployment, so a result then requires that
    // exactly one exists.
    const bool holds_all = std::all_of(binding_ids.begin(), binding_ids.end(), [&](const Uuid& id) {
      return std::find(deployment.binding_ids.begin(), deployment.binding_ids.end(), id) !=
             deployment.binding_ids.end();
    });
    if (!holds_all) continue;
    if (match) return std::nullopt;
    match = &deployment;
  }
  if (!match) return std::nullopt;
  return PrimaryDeployment{match->project_slug, match->project_name, match->deployment_id, match->deployment};
}

}  // namespace wexo::benchmark
