#pragma once
// The version number the next runtime release of an App takes: one above the highest stored, the
// same rule for every writer of releases (manual publication, go-live, provider changes); and the
// release change that puts a manifest on an App's primary deployment.

#include <cstdint>
#include <vector>

#include "common/result.hpp"
#include "common/uuid.hpp"
#include "server/error/api_error.hpp"

namespace wexo::runtime {
struct RuntimeManifest;  // runtime/manifest/model.hpp
}  // namespace wexo::runtime

namespace wexo::server::db {
struct PrimaryReleaseChange;  // server/db/release_rows.hpp
struct RuntimeReleaseRow;     // server/db/release_rows.hpp
}  // namespace wexo::server::db

namespace wexo::server::api {

// The version after the highest stored one (the list comes highest first); 1 for none. The sum stops
// at the largest 64-bit value, where the store's unique rule refuses it. Internal below zero.
Result<std::int64_t, ApiError> next_release_version(const std::vector<db::RuntimeReleaseRow>& releases);

// The change that makes `manifest` the active release of the App's primary deployment: the stored
// release with the same content when the App has one (`stored`), else a new release with the next
// version, a new id, its content hash and the manifest as written. Invalid for a manifest that
// cannot be hashed or made a release.
Result<db::PrimaryReleaseChange, ApiError> primary_release_change(const Uuid& project_id, const Uuid& deployment_id,
                                                                  const std::vector<db::RuntimeReleaseRow>& releases,
                                                                  runtime::RuntimeManifest manifest);

}  // namespace wexo::server::api
