// Pairing requests on both dialects: resolving a pending request once, the refused statuses, the
// conflicts of requests that are no longer pending, and the list's order and size.
#include <gtest/gtest.h>

#include "tests/server/db/gateway_fixture.hpp"

namespace wexo::server::db {
namespace {

using namespace std::chrono_literals;

class PairingRequests : public wexo::testing::GatewayFixture {
 protected:
  void SetUp() override {
    GatewayFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    add_machine("machine-a");
  }
  Result<PairingRequestRow, ApiError> resolve(const Uuid& id, std::string status,
                                              std::optional<std::string> owner = std::nullopt) {
    return run(db().resolve_pairing_request(id, std::move(status), std::move(owner)));
  }
  static void expect_refused(const Result<PairingRequestRow, ApiError>& result, ApiError::Kind kind,
                             const std::string& message, const std::string& what) {
    ASSERT_FALSE(result.has_value()) << what;
    EXPECT_EQ(result.error().kind(), kind) << what << ": " << result.error().debug();
    EXPECT_EQ(result.error().display(), message) << what;
  }
};

TEST_P(PairingRequests, APendingRequestIsResolvedOnce) {
  const Uuid approved = add_pairing("machine-a", "pending", in(-1min), std::nullopt, in(9min));
  auto first = resolve(approved, "approved");
  ASSERT_TRUE(first.has_value()) << first.error().debug();
  EXPECT_EQ(first->status, "approved");
  EXPECT_EQ(first->owner_user_id, std::nullopt);
  ASSERT_TRUE(first->resolved_at.has_value());

  for (const char* status : {"approved", "rejected"}) {
    expect_refused(resolve(approved, status, "owner-2"), ApiError::Kind::Conflict,
                   "Gateway pairing request is no longer pending", status);
  }
  const PairingRequestRow kept = pairing(approved);
  EXPECT_EQ(kept.status, "approved");
  EXPECT_EQ(kept.owner_user_id, std::nullopt);
  EXPECT_EQ(kept.resolved_at, first->resolved_at);

  add_machine("machine-b");
  const Uuid rejected = add_pairing("machine-b", "pending", in(-1min), std::nullopt, in(9min));
  auto refusal = resolve(rejected, "rejected", "owner-1");
  ASSERT_TRUE(refusal.has_value()) << refusal.error().debug();
  EXPECT_EQ(refusal->status, "rejected");
  EXPECT_EQ(refusal->owner_user_id, std::optional<std::string>("owner-1"));
}

TEST_P(PairingRequests, OnlyApprovedAndRejectedAreStatusesAndNothingIsTouchedOtherwise) {
  const Uuid id = add_pairing("machine-a", "pending", in(-1min), std::nullopt, in(9min));
  for (const char* status : {"APPROVED", "Rejected", "consumed", "pending", "expired", "", "approved "}) {
    expect_refused(resolve(id, status, "owner-1"), ApiError::Kind::Invalid, "pairing status is invalid", status);
  }
  // Refused before the database is asked: an unknown id is Invalid too, not a conflict.
  expect_refused(resolve(Uuid::new_v4(), "consumed"), ApiError::Kind::Invalid, "pairing status is invalid",
                 "unknown id");
  const PairingRequestRow row = pairing(id);
  EXPECT_EQ(row.status, "pending");
  EXPECT_EQ(row.owner_user_id, std::nullopt);
  EXPECT_EQ(row.resolved_at, std::nullopt);
}

TEST_P(PairingRequests, UnknownAndExpiredRequestsAreNoLongerPending) {
  const Uuid expired = add_pairing("machine-a", "pending", in(-11min), std::nullopt, in(-1min));
  for (const Uuid& id : {expired, Uuid::new_v4()}) {
    expect_refused(resolve(id, "approved", "owner-1"), ApiError::Kind::Conflict,
                   "Gateway pairing request is no longer pending", id.to_string());
  }
  const PairingRequestRow row = pairing(expired);
  EXPECT_EQ(row.status, "pending");
  EXPECT_EQ(row.resolved_at, std::nullopt);
  EXPECT_EQ(row.owner_user_id, std::nullopt);

  auto missing = run(db().get_pairing_request(Uuid::new_v4()));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), ApiError::Kind::NotFound);
}

TEST_P(PairingRequests, TheListHoldsTheNewest200OfEveryStatus) {
  auto empty = run(db().list_pairing_requests());
  ASSERT_TRUE(empty.has_value()) << empty.error().debug();
  EXPECT_TRUE(empty->empty());

  // Request i was created i seconds after the first; every fifth is consumed, the rest pending
  // (one pending request per machine).
  std::vector<Uuid> ids;
  const Timestamp start = in(-1h);
  for (int i = 0; i < 250; ++i) {
    const std::string machine = "machine-" + std::to_string(i);
    add_machine(machine);
    const Timestamp created = start + std::chrono::seconds(i);
    const bool consumed = i % 5 == 0;
    ids.push_back(add_pairing(machine, consumed ? "consumed" : "pending", created,
                              consumed ? std::optional<Timestamp>(created) : std::nullopt, created + 10min));
  }
  auto listed = run(db().list_pairing_requests());
  ASSERT_TRUE(listed.has_value()) << listed.error().debug();
  ASSERT_EQ(listed->size(), 200u);
  for (std::size_t k = 0; k < 200; ++k) EXPECT_EQ((*listed)[k].id, ids[249 - k]) << k;
  EXPECT_EQ((*listed)[0].status, "pending");
  EXPECT_EQ((*listed)[4].status, "consumed");
}

WEXO_INSTANTIATE_DIALECTS(PairingRequests);

}  // namespace
}  // namespace wexo::server::db
