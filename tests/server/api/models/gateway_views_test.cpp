// The gateway authorization, pairing request, session and advertised agent views.

#include <gtest/gtest.h>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "common/time/rfc3339.hpp"
#include "server/api/models/gateway_views.hpp"

namespace wexo::server::api {
namespace {

// Dereferences the parse result without a check, so it may be given only well-formed literals.
Timestamp at(std::string_view text) { return *parse_rfc3339_lenient(text); }

TEST(GatewayViews, AuthorizationActiveAndRevoked) {
  // The three optional columns start empty, to show that they are written as null and not left
  // out.
  db::GatewayAuthorizationRow row{.gateway_id = "gw",
                                  .machine_id = "m",
                                  .owner_user_id = std::nullopt,
                                  .status = "active",
                                  .token_prefix = "wexo_gw_ab",
                                  .token_generation = 1,
                                  .token_expires_at = at("2030-01-01T00:00:00Z"),
                                  .last_used_at = std::nullopt,
                                  .created_at = at("2029-01-01T00:00:00Z"),
                                  .updated_at = at("2029-01-01T00:00:00Z"),
                                  .revoked_at = std::nullopt};
  // The whole text is compared, so an added, renamed or dropped key fails here. Keys are expected
  // in alphabetical order, not in the order of the row's fields.
  EXPECT_EQ(json::write_json(gateway_authorization_json(row)),
            R"({"createdAt":"2029-01-01T00:00:00Z","gatewayId":"gw","lastUsedAt":null,"machineId":"m",)"
            R"("ownerUserId":null,"revokedAt":null,"status":"active","tokenExpiresAt":"2030-01-01T00:00:00Z",)"
            R"("tokenGeneration":1,"tokenPrefix":"wexo_gw_ab","updatedAt":"2029-01-01T00:00:00Z"})");
  // The same row is changed in place. Only the two values that were null before are looked at
  // again, now as a timestamp and a string.
  row.status = "revoked";
  row.revoked_at = at("2029-02-01T00:00:00Z");
  row.owner_user_id = "user";
  const Json revoked = gateway_authorization_json(row);
  EXPECT_EQ(revoked["revokedAt"], "2029-02-01T00:00:00Z");
  EXPECT_EQ(revoked["ownerUserId"], "user");
}

TEST(GatewayViews, PairingRequestAndSession) {
  const Uuid id = *Uuid::parse("00000000-0000-4000-8000-000000000001");
  // Still unresolved and without an owner: both must show up as null keys in the expected text.
  db::PairingRequestRow pending{.id = id,
                                .machine_id = "m",
                                .status = "pending",
                                .owner_user_id = std::nullopt,
                                .expires_at = at("2030-01-01T00:10:00Z"),
                                .created_at = at("2030-01-01T00:00:00Z"),
                                .resolved_at = std::nullopt};
  EXPECT_EQ(json::write_json(pairing_request_json(pending)),
            R"({"createdAt":"2030-01-01T00:00:00Z","expiresAt":"2030-01-01T00:10:00Z",)"
            R"("id":"00000000-0000-4000-8000-000000000001","machineId":"m","ownerUserId":null,"resolvedAt":null,)"
            R"("status":"pending"})");

  // One UUID serves as both the row id and the session id, so this case cannot tell whether the
  // view swaps the two.
  db::GatewaySessionRow session{.id = id,
                                .gateway_id = "gw",
                                .session_id = id,
                                .status = "connected",
                                .agents = *json::read_json(R"([{"name":"A","id":"a"}])"),
                                .metadata = *json::read_json(R"({"name":"Box","b":{"z":1,"a":2}})"),
                                .connected_at = at("2030-01-01T00:00:00Z"),
                                .last_seen_at = at("2030-01-01T00:00:01Z"),
                                .disconnected_at = std::nullopt};
  // The stored JSON was written with "name" before "id" and "z" before "a". Both come out sorted,
  // so the ordering also reaches objects nested inside agents and metadata.
  EXPECT_EQ(json::write_json(gateway_session_json(session)),
            R"({"agents":[{"id":"a","name":"A"}],"connectedAt":"2030-01-01T00:00:00Z","disconnectedAt":null,)"
            R"("gatewayId":"gw","id":"00000000-0000-4000-8000-000000000001","lastSeenAt":"2030-01-01T00:00:01Z",)"
            R"("metadata":{"b":{"a":2,"z":1},"name":"Box"},"sessionId":"00000000-0000-4000-8000-000000000001",)"
            R"("status":"connected"})");
}

TEST(GatewayViews, AdvertisedAgent) {
  // Empty metadata is written as an empty object, neither null nor omitted.
  db::GatewayAgentEntry agent{
      .gateway_id = "gw", .id = "a1", .name = "a1", .status = "disconnected", .metadata = Json::object()};
  EXPECT_EQ(json::write_json(gateway_agent_json(agent)),
            R"({"gatewayId":"gw","id":"a1","metadata":{},"name":"a1","status":"disconnected"})");
}

}  // namespace
}  // namespace wexo::server::api

namespace wexo::server::api {
namespace {

TEST(RemovedAgentCandidates, OnlyProfilesWhoseKeyALiveCandidateCarries) {
  const Uuid profile = *Uuid::parse("00000000-0000-4000-8000-000000000009");
  // The expected key is built with the same function that the scoping uses, so the test does not
  // depend on how gateway id and provider key are joined.
  const std::string scoped = db::scoped_provider_key("gw-1", "openai");
  // One entry that can match, one from a gateway that will be filtered out, and one whose metadata
  // is an array and so can hold no provider key.
  std::vector<db::GatewayAgentEntry> live = {
      {.gateway_id = "gw-1",
       .id = "a1",
       .name = "A",
       .status = "connected",
       .metadata = *json::read_json(R"({"providerKey":"openai"})")},
      {.gateway_id = "gw-9",
       .id = "a9",
       .name = "Z",
       .status = "connected",
       .metadata = *json::read_json(R"({"providerKey":"other"})")},
      {.gateway_id = "gw-1", .id = "a2", .name = "B", .status = "connected", .metadata = Json::array()}};
  // Scoping does two things: it keeps entries of the listed gateways, here two of three, and
  // replaces the plain "openai" key in their metadata with the scoped one.
  const auto scoped_live = db::scope_gateway_candidates(live, {"gw-1"});
  ASSERT_EQ(scoped_live.size(), 2u);
  EXPECT_EQ(scoped_live[0].metadata["providerKey"], scoped);
  // Metadata that is not an object passes through as it is; the entry is kept.
  EXPECT_TRUE(scoped_live[1].metadata.is_array());

  // Both rows name the same profile, so the key decides between them: the first carries the scoped
  // key of live agent a1, the second a key that no live entry has.
  const std::vector<ArchivedProfileCandidate> archived = {{profile, "Old", "gw-1", "a1", scoped, "openai"},
                                                          {profile, "Gone", "", "a3", "unmatched", "openai"}};
  // Only the first row is listed. Its name is the archived "Old", not the live "A", and metadata
  // and status are set to an empty object and "removed" instead of being taken from the live
  // entry.
  EXPECT_EQ(json::write_json(removed_agent_candidates_json(archived, scoped_live)),
            R"([{"gatewayId":"gw-1","id":"a1","metadata":{},"name":"Old",)"
            R"("profileId":"00000000-0000-4000-8000-000000000009","providerKey":")" +
                scoped + R"(","providerType":"openai","status":"removed"}])");
  // An empty gateway list means no candidates, not an unfiltered list.
  EXPECT_TRUE(db::scope_gateway_candidates(live, {}).empty());

  // This lookup takes the unscoped list together with a scoped key. It has to scope each entry's
  // plain key for the comparison, so passing scoped_live here would not be the same call.
  auto found = db::find_gateway_provider_candidate(live, "gw-1", "a1", scoped);
  ASSERT_TRUE(found);
  // The entry found still has its plain key; scoping is used for the match and does not leak into
  // the result.
  EXPECT_EQ(found->metadata["providerKey"], "openai");
  // A plain key is refused even though the entry itself stores exactly that text.
  EXPECT_FALSE(db::find_gateway_provider_candidate(live, "gw-1", "a1", "openai"));
  // Agent a2 has no provider key in its array metadata, so a matching gateway and id are not
  // enough.
  EXPECT_FALSE(db::find_gateway_provider_candidate(live, "gw-1", "a2", scoped));
  // Gateway and agent id must belong to the same entry: gw-9 exists and a1 exists, but not
  // together.
  EXPECT_FALSE(db::find_gateway_provider_candidate(live, "gw-9", "a1", scoped));
}

}  // namespace
}  // namespace wexo::server::api
