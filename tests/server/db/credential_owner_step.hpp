#pragma once
// The rows and the outcome of the step that gives gateway credentials the owner of their Apps, the
// same in both dialects (SQLite version 3, PostgreSQL version 30). Ids are blob literals
// (blob_literals.hpp).

#include <string>
#include <vector>

namespace wexo::testing::credential_owner_step {

// Apps on gw-one agree on one owner (one App has none); those on gw-two have two owners; the App
// on gw-none has none; gw-no-apps has no App.
inline constexpr const char* kRows =
    "INSERT INTO projects (id, slug, name, gateway_id, owner_user_id) VALUES "
    "(X'11', 'one-owner-1', 'n', 'gw-one', 'user-1'), "
    "(X'12', 'one-owner-2', 'n', 'gw-one', 'user-1'), "
    "(X'13', 'one-owner-none', 'n', 'gw-one', NULL), "
    "(X'21', 'two-owners-1', 'n', 'gw-two', 'user-1'), "
    "(X'22', 'two-owners-2', 'n', 'gw-two', 'user-2'), "
    "(X'31', 'no-owner', 'n', 'gw-none', NULL);"
    "INSERT INTO agent_gateway_credentials (gateway_id, credential_prefix, credential_hash) "
    "VALUES ('gw-one', 'p', X'01'), ('gw-two', 'p', X'02'), ('gw-none', 'p', X'03'), "
    "('gw-no-apps', 'p', X'04');";

inline constexpr const char* kOwners =
    "SELECT gateway_id || '=' || coalesce(owner_user_id, 'NULL') FROM agent_gateway_credentials "
    "ORDER BY gateway_id";

inline const std::vector<std::string> kExpected{"gw-no-apps=NULL", "gw-none=NULL", "gw-one=user-1", "gw-two=NULL"};

}  // namespace wexo::testing::credential_owner_step
