// The Database methods of one area, Guest Apps: defined in guest_projects.cpp (all in server/db/).
// Part of the class body: server/db/database.hpp includes it between the braces of class Database,
// and nothing else may.
#ifndef WEXO_DATABASE_CLASS_BODY
#error "included by server/db/database.hpp only, inside class Database"
#endif

// "Now" is the database's clock. A guest App is active while unclaimed and unexpired.
// Deletes every App whose guest row is unclaimed and expired (its guest row, keys and deployments
// going with it).
Awaitable<Result<void, ApiError>> purge_expired_guest_projects() const;
// The gateway's active guest App with its expiry; none when it has none.
Awaitable<Result<std::optional<GuestProject>, ApiError>> find_guest_project_for_gateway(std::string gateway_id) const;
// The number of active guest Apps of all gateways.
Awaitable<Result<std::int64_t, ApiError>> count_active_guest_projects() const;
// A new unclaimed guest row. Conflict "resource already exists" for a gateway or claim digest
// already stored; Invalid "referenced resource does not exist" for an App that is gone.
Awaitable<Result<void, ApiError>> insert_guest_project(Uuid project_id, std::string gateway_id,
                                                       const crypto::Sha256Digest& claim_token_hash,
                                                       Timestamp expires_at) const;
// Replaces the claim digest of the App's unclaimed guest row (none changes nothing). Conflict for a
// digest another row holds.
Awaitable<Result<void, ApiError>> set_guest_claim_token_hash(Uuid project_id,
                                                             const crypto::Sha256Digest& claim_token_hash) const;
// Whether the App is an active guest App.
Awaitable<Result<bool, ApiError>> is_live_guest_project(Uuid project_id) const;
// In one transaction: the authorizations of the App's gateways without owner or with its guest
// owner id, their credentials with its guest owner id, and the App's enrollments with its guest
// owner id pass to `owner`. Nothing else changes.
Awaitable<Result<void, ApiError>> transfer_guest_gateway_ownership(Uuid project_id, std::string owner) const;
// Hands the guest App of the claim digest to `claimant` in one transaction: the guest row is claimed
// and the App owned (Conflict "guest project already has an owner" when it had an owner), or, when
// the claimant claimed it before, nothing is rewritten; then the authorizations (without owner or
// with the guest owner) and credentials of the App's gateways and the App's enrollments owned by the
// guest owner pass to the claimant. Unauthorized for an unknown digest, an App that expired
// unclaimed, or one another user claimed. Returns the App id; a refusal changes nothing.
Awaitable<Result<Uuid, ApiError>> claim_guest_project(const crypto::Sha256Digest& claim_token_hash,
                                                      std::string claimant) const;
