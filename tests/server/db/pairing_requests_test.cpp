// Pairing requests on both dialects: resolving a pending request once, the refused statuses, the
// conflicts of requests that are no longer pending, and the list's order and size.
#include <gtest/gtest.h>

#include "server/websocket/gateway_pairing.hpp"
#include "tests/server/db/concurrent_runs.hpp"
#include "tests/server/db/gateway_fixture.hpp"

namespace wexo::server::db {
namespace pairing_requests_test {

using namespace std::chrono_literals;

// Tests the life of a pairing request: pending until it is approved, rejected or found expired,
// with one pending request per machine. Tests either store a row directly with add_pairing, at
// times relative to now given by in(), or let ensure_gateway_pairing_request find or make one. run
// drives each asynchronous call to its result, and pairing reads the row back, so that a refusal
// can be shown to have changed nothing. A machine has to be added before its requests, and SetUp
// provides machine-a.
class PairingRequests : public wexo::testing::GatewayFixture {
 protected:
  void SetUp() override {
    GatewayFixture::SetUp();
    // A skip or a fatal failure in the base SetUp returns from that function only, so it is
    // checked here before the database is used.
    if (IsSkipped() || HasFatalFailure()) return;
    add_machine("machine-a");
  }
  // Passes the status through unchecked, so that tests can also send values that must be refused.
  Result<PairingRequestRow, ApiError> resolve(const Uuid& id, std::string status,
                                              std::optional<std::string> owner = std::nullopt) {
    return run(db().resolve_pairing_request(id, std::move(status), std::move(owner)));
  }
  // A success ends this helper at once, because there is no error to look at. what tells the cases
  // of a loop apart in the failure text.
  static void expect_refused(const Result<PairingRequestRow, ApiError>& result, ApiError::Kind kind,
                             const std::string& message, const std::string& what) {
    ASSERT_FALSE(result.has_value()) << what;
    EXPECT_EQ(result.error().kind(), kind) << what << ": " << result.error().debug();
    EXPECT_EQ(result.error().display(), message) << what;
  }
};

TEST_P(PairingRequests, APendingRequestIsResolvedOnce) {
  // The three times are creation, resolution and expiry: made a minute ago, not resolved, nine
  // minutes left.
  const Uuid approved = add_pairing("machine-a", "pending", in(-1min), std::nullopt, in(9min));
  auto first = resolve(approved, "approved");
  ASSERT_TRUE(first.has_value()) << first.error().debug();
  EXPECT_EQ(first->status, "approved");
  EXPECT_EQ(first->owner_user_id, std::nullopt);
  ASSERT_TRUE(first->resolved_at.has_value());

  // Repeating the same decision is refused just like reversing it. The calls carry an owner
  // although the first had none, so a write that slipped through would show in the row read below.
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
  // The match is exact: other capitals, a trailing space and the empty string are refused. So are
  // "consumed" and "expired", which stored requests can have but which cannot be set through this
  // call.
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
  // The row still says pending, but its expiry passed a minute ago; the time decides, not the
  // status alone. It gets the same answer as an id that does not exist.
  const Uuid expired = add_pairing("machine-a", "pending", in(-11min), std::nullopt, in(-1min));
  for (const Uuid& id : {expired, Uuid::new_v4()}) {
    expect_refused(resolve(id, "approved", "owner-1"), ApiError::Kind::Conflict,
                   "Gateway pairing request is no longer pending", id.to_string());
  }
  // Refusing an expired request does not close it. Its status changes to expired when
  // ensure_gateway_pairing_request next meets it.
  const PairingRequestRow row = pairing(expired);
  EXPECT_EQ(row.status, "pending");
  EXPECT_EQ(row.resolved_at, std::nullopt);
  EXPECT_EQ(row.owner_user_id, std::nullopt);

  // Reading, unlike resolving, does tell an unknown id apart, with NotFound.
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
  // The last request is made 249 seconds after the start and expires ten minutes later, still well
  // before now. All of them are past their expiry, and the list must show them even so.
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
  // The newest comes first: k = 0 is request 249 and k = 199 is request 50, so the oldest fifty
  // are left out.
  for (std::size_t k = 0; k < 200; ++k) EXPECT_EQ((*listed)[k].id, ids[249 - k]) << k;
  EXPECT_EQ((*listed)[0].status, "pending");
  // k = 4 is request 245, a multiple of five and so consumed; k = 0 is 249, which is not.
  EXPECT_EQ((*listed)[4].status, "consumed");
}

TEST_P(PairingRequests, AMachineKeepsItsPendingRequestUntilItExpires) {
  // The moment that the call takes as now is not known exactly, so it is enclosed between two
  // readings. The expiry must lie 600 seconds after some point between them.
  const Timestamp before = in(0ms);
  auto first = run(ensure_gateway_pairing_request(db(), "machine-a"));
  const Timestamp after = in(0ms);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->machine_id, "machine-a");
  EXPECT_EQ(first->status, "pending");
  EXPECT_EQ(first->owner_user_id, std::nullopt);
  EXPECT_EQ(first->resolved_at, std::nullopt);
  EXPECT_GE(first->expires_at, before + 600s);
  EXPECT_LE(first->expires_at, after + 600s);

  // A retry finds the same request (a later expiry is not taken).
  auto again = run(ensure_gateway_pairing_request(db(), "machine-a"));
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->id, first->id);
  EXPECT_EQ(again->expires_at, first->expires_at);
  EXPECT_EQ(count("agent_gateway_pairing_requests"), 1);

  // At its expiry the request is closed as expired and a new one is made.
  exec(sql::Statement::both("UPDATE agent_gateway_pairing_requests SET expires_at = $2 WHERE id = $1"), first->id,
       in(-1ms));
  auto renewed = run(ensure_gateway_pairing_request(db(), "machine-a"));
  ASSERT_TRUE(renewed.has_value()) << renewed.error();
  EXPECT_NE(renewed->id, first->id);
  EXPECT_EQ(renewed->status, "pending");
  // The old row is closed and kept, with a resolution time, which leaves the machine with one
  // pending request, the new one.
  const PairingRequestRow expired = pairing(first->id);
  EXPECT_EQ(expired.status, "expired");
  EXPECT_TRUE(expired.resolved_at.has_value());
}

TEST_P(PairingRequests, ResolvedRequestsAreLeftAndANewOneIsMade) {
  for (const char* status : {"approved", "rejected", "consumed"}) {
    SCOPED_TRACE(status);
    const std::string machine = std::string("machine-") + status;
    add_machine(machine);
    // The expiry is still eight minutes away, so it is the status alone that makes this request
    // unusable and calls for a new one.
    const Uuid old = add_pairing(machine, status, in(-2min), in(-1min), in(8min), "owner-1");
    const PairingRequestRow before = pairing(old);
    auto fresh = run(ensure_gateway_pairing_request(db(), machine));
    ASSERT_TRUE(fresh.has_value()) << fresh.error();
    EXPECT_NE(fresh->id, old);
    EXPECT_EQ(fresh->status, "pending");
    // Unlike an expired pending request, a resolved one keeps its status, time and owner when the
    // new one is made.
    const PairingRequestRow after = pairing(old);
    EXPECT_EQ(after.status, before.status);
    EXPECT_EQ(after.resolved_at, before.resolved_at);
    EXPECT_EQ(after.owner_user_id, before.owner_user_id);
  }
}

TEST_P(PairingRequests, ConcurrentCallsOfOneMachineShareOneRequest) {
  constexpr int kCalls = 4;
  std::vector<Result<PairingRequestRow, std::string>> results;
  // A coroutine lambda reaches its captures through the lambda object, so call is a named local
  // that lives until run has finished all the calls.
  auto call = [&]() -> sql::Awaitable<void> {
    auto making = ensure_gateway_pairing_request(db(), "machine-a");
    auto made = co_await std::move(making);
    results.push_back(std::move(made));
  };
  ASSERT_TRUE(run(wexo::testing::all_at_once(kCalls, call)));
  // Checked first, since the loop reads results.front() and would pass without testing anything if
  // the list were empty.
  ASSERT_EQ(results.size(), static_cast<std::size_t>(kCalls));
  for (const auto& made : results) {
    ASSERT_TRUE(made.has_value()) << made.error();
    // Calls that did not create the row must return the one that was created, not an error about a
    // duplicate.
    EXPECT_EQ(made->id, results.front()->id);
  }
  EXPECT_EQ(count("agent_gateway_pairing_requests"), 1);
}

TEST_P(PairingRequests, AnUnknownMachineGetsNoRequest) {
  auto refused = run(ensure_gateway_pairing_request(db(), "machine-unknown"));
  ASSERT_FALSE(refused.has_value());
  // The error here is plain text, not an ApiError, and names neither the machine nor the cause.
  EXPECT_EQ(refused.error(), "database request failed");
  EXPECT_EQ(count("agent_gateway_pairing_requests"), 0);
}

WEXO_INSTANTIATE_DIALECTS(PairingRequests);

}  // namespace pairing_requests_test
}  // namespace wexo::server::db
