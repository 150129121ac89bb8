// The Database methods of one area, Enrollment and pairing consumption: defined in
// gateway_admission.cpp (all in server/db/). Part of the class body: server/db/database.hpp
// includes it between the braces of class Database, and nothing else may.
#ifndef WEXO_DATABASE_CLASS_BODY
#error "included by server/db/database.hpp only, inside class Database"
#endif

// Spends the enrollment token of this digest for the gateway and places the gateway on the
// enrollment's deployment (off the App's other deployments; the App's gateway when the deployment
// is primary), in one transaction. A token already spent by the same gateway id, unrevoked and
// unexpired by the Server's clock, is accepted again and keeps its first consumed_at. Unauthorized,
// with nothing changed, for an unknown, revoked, expired or otherwise spent token.
Awaitable<Result<GatewayEnrollmentRow, ApiError>> consume_gateway_enrollment(const crypto::Sha256Digest& digest,
                                                                             std::string gateway_id) const;
// Marks "consumed" the approved, unexpired pairing request of that id and machine; none otherwise.
Awaitable<Result<std::optional<PairingRequestRow>, ApiError>> consume_pairing_request(Uuid id,
                                                                                      std::string machine_id) const;
// Marks "consumed" the machine's approved, unexpired request that was approved first; none when
// it has none.
Awaitable<Result<std::optional<PairingRequestRow>, ApiError>> consume_approved_pairing(std::string machine_id) const;
