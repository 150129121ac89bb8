/*
 * Stores, activates and looks up the releases of one project, keeping what runs in step with the
 * version recorded as active. Both startup paths, bootstrap_release and restore_active_release,
 * read the recorded version and go through activate_release, which loads the release, applies its
 * manifest and only then records it. Errors from persistence are passed on to the caller.
 */
#include "runtime/application.hpp"

#include "common/log/log.hpp"
#include "runtime/detail/locked.hpp"

namespace wexo::runtime {

Result<void, RuntimeError> RuntimeApplication::install_release(const RuntimeRelease& release) const {
  WEXO_CHECK(release.validate());
  // Releases are stored by project, so one made for another project is refused before persistence
  // sees it.
  if (release.manifest.project_id != state_->project_id) {
    return unexpected(invalid_definition("runtime release belongs to another project"));
  }
  return state_->persistence->install_release(release);
}

Result<RuntimeRelease, RuntimeError> RuntimeApplication::activate_release(std::uint64_t version) const {
  WEXO_TRY(std::optional<RuntimeRelease> loaded, state_->persistence->load_release(state_->project_id, version));
  if (!loaded) return unexpected(RuntimeError::Store("runtime release was not found"));
  // Applying comes before recording: a manifest that fails to apply returns here, and the recorded
  // version stays as it was. `replaced` keeps the earlier registry state for the undo below.
  WEXO_TRY(Replaced replaced, apply_manifest_replacing(loaded->manifest));
  if (auto recorded = state_->persistence->set_active_release(state_->project_id, version); !recorded) {
    // What runs must match what is recorded as active: put the previous registry state back.
    log::wexo().warn("runtime release {} of {} was applied but could not be recorded as active: {}", version,
                     state_->project_id, recorded.error().message());
    restore(std::move(replaced));
    return unexpected(std::move(recorded).error());
  }
  return std::move(*loaded);
}

Result<std::optional<RuntimeManifest>, RuntimeError> RuntimeApplication::current_manifest() const {
  return detail::locked_read(state_->active_manifest,
                             [](const std::optional<RuntimeManifest>& active) { return active; });
}

Result<RuntimeRelease, RuntimeError> RuntimeApplication::bootstrap_release(RuntimeManifest manifest) const {
  WEXO_TRY(std::optional<std::uint64_t> active, state_->persistence->active_release_version(state_->project_id));
  // `manifest` counts only on the first start. With version 3 recorded as active, 3 is activated
  // again and the argument is ignored; with none recorded, it becomes version 1.
  if (active) return activate_release(*active);
  WEXO_TRY(RuntimeRelease first, RuntimeRelease::create(1, std::move(manifest)));
  WEXO_CHECK(install_release(first));
  return activate_release(first.version);
}

Result<std::optional<RuntimeRelease>, RuntimeError> RuntimeApplication::restore_active_release() const {
  WEXO_TRY(std::optional<std::uint64_t> active, state_->persistence->active_release_version(state_->project_id));
  // No recorded version is a success with an empty optional, distinct from an error.
  if (!active) return std::optional<RuntimeRelease>();
  WEXO_TRY(RuntimeRelease release, activate_release(*active));
  return std::optional<RuntimeRelease>(std::move(release));
}

Result<std::vector<RuntimeRelease>, RuntimeError> RuntimeApplication::releases() const {
  return state_->persistence->list_releases(state_->project_id);
}

Result<std::optional<std::uint64_t>, RuntimeError> RuntimeApplication::active_release_version() const {
  return state_->persistence->active_release_version(state_->project_id);
}

}  // namespace wexo::runtime
