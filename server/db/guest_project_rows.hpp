#pragma once
// What the guest App queries hand back: an unclaimed guest App with its expiry, and the owner text
// that stands for an unclaimed guest App on the gateway records it holds.

#include <string>

#include "common/time/timestamp.hpp"
#include "common/uuid.hpp"
#include "server/db/project_rows.hpp"

namespace wexo::server::db {

struct GuestProject {
  ProjectRecord app;
  Timestamp expires_at;
};

// "guest:" followed by the App id (lower-case, hyphenated): the owner of the gateway records of an
// unclaimed guest App, replaced by the claimant's user id on claim.
std::string guest_owner_id(const Uuid& project_id);

}  // namespace wexo::server::db
