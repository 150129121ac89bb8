#pragma once
// Creating a profile with its first version: the procedure both creation routes share.

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/result.hpp"
#include "server/api/models/profile_models.hpp"
#include "server/error/api_error.hpp"
#include "server/router/reply.hpp"

namespace wexo::server::db {
class Database;
}  // namespace wexo::server::db

namespace wexo::server::api {

inline constexpr std::size_t kMaxProfileNameBytes = 128;
inline constexpr std::size_t kMaxProfileDescriptionBytes = 4096;
inline constexpr std::size_t kMaxChangeSummaryBytes = 1024;

// 201 {"profile": agent_profile_json, "version": profile_version_view} of the new profile, whose
// version 1 is active with the whole rollout. Checked in this order, nothing written before all
// pass: projectId present ("projectId is required"), the App exists (NotFound), name ("invalid
// name"), slug (derive_slug), description ("invalid description"), the version draft
// (validate_profile_version_draft), its providers are the App's (Conflict "provider {key} is not
// assigned to this project"), change summary ("invalid change summary"). Then the profile insert
// (Conflict "resource already exists" for a slug the App holds, archived profiles included) and the
// version write, each committed on its own: a failed version write leaves the profile without
// versions.
asio::awaitable<Result<router::WithStatus<Json>, ApiError>> create_profile_with_version(const db::Database& database,
                                                                                        CreateProfile body);

}  // namespace wexo::server::api
