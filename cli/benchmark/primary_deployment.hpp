#pragma once
// The Project deployment a comparison is filed under: the one primary deployment that holds every
// binding the measured routes name.

#include <optional>
#include <span>
#include <string>

#include "common/uuid.hpp"
#include "gateway/control/runtime_config_records.hpp"

namespace wexo::benchmark {

struct PrimaryDeployment {
  std::string project_slug;
  std::string project_name;
  Uuid deployment_id;
  std::string deployment;  // its name

  friend bool operator==(const PrimaryDeployment&, const PrimaryDeployment&) = default;
};

// None when no primary deployment, or more than one, holds all the binding ids.
std::optional<PrimaryDeployment> find_primary_deployment(
    std::span<const control::RuntimeDeploymentConfiguration> deployments, std::span<const Uuid> binding_ids);

}  // namespace wexo::benchmark
