/*
 * Exercises a store that keeps sessions, releases, provider bindings and a trace outbox in memory.
 * Calls return a result that holds either a value or a RuntimeError, so a missing item is an empty
 * optional inside a successful result, not an error. Sessions, releases and bindings are looked up
 * by project, and a release has to be installed before it can become active. The outbox is a
 * bounded queue: traces are appended, read without being removed, and leave when acknowledged or
 * pushed out by newer ones.
 */
#include "runtime/in_memory_persistence.hpp"
#include "tests/support/runtime_manifests.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wexo::runtime {
namespace in_memory_persistence_test {

using wexo::testing::make_release;

RuntimeManifest manifest_of(std::string project_id) {
  RuntimeManifest manifest = wexo::testing::small_manifest();
  manifest.project_id = std::move(project_id);
  return manifest;
}

// Tests vary the id and project; the remaining fields are fixed, so two records with the same
// arguments are equal.
RuntimeTraceRecord trace(std::string id, std::string project_id = "p1") {
  RuntimeTraceRecord record;
  record.id = std::move(id);
  record.project_id = std::move(project_id);
  record.invocation_id = "invocation-1";
  record.endpoint = "e";
  record.status = "completed";
  record.created_at_ms = 1;
  return record;
}

// Keeps the order of the input, so comparing the result also checks how the store sorted its list.
std::vector<std::uint64_t> versions(const std::vector<RuntimeRelease>& releases) {
  std::vector<std::uint64_t> out;
  for (const auto& r : releases) out.push_back(r.version);
  return out;
}

std::vector<std::string> ids(const std::vector<RuntimeTraceRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.id);
  return out;
}

TEST(InMemoryPersistence, SessionsReplaceWithoutComparingRevisions) {
  InMemoryRuntimePersistence store;
  EXPECT_EQ(store.load_session("p1", "s").value(), std::nullopt);
  ASSERT_TRUE(store.save_session("p1", "s", {9, Json::object({{"n", json::json_unsigned(9)}})}).has_value());
  // Revision 5 replaces revision 9: the store does not refuse an older number, so a caller that
  // needs that check has to make it before saving.
  ASSERT_TRUE(store.save_session("p1", "s", {5, Json("five")}).has_value());
  EXPECT_EQ(store.load_session("p1", "s").value(), (RuntimeSnapshot{5, Json("five")}));
  EXPECT_EQ(store.load_session("p2", "s").value(), std::nullopt);
  // Session ids are matched by case, and the same id in another project is a separate session.
  EXPECT_EQ(store.load_session("p1", "S").value(), std::nullopt);
}

TEST(InMemoryPersistence, ReleasesAreListedHighestFirstPerProject) {
  InMemoryRuntimePersistence store;
  // Installed out of order, so the 3, 2, 1 below comes from sorting and not from insertion.
  for (std::uint64_t v : {1, 3, 2}) ASSERT_TRUE(store.install_release(make_release(v)).has_value());
  ASSERT_TRUE(store.install_release(make_release(7, manifest_of("p2"))).has_value());
  EXPECT_EQ(versions(store.list_releases("p1").value()), (std::vector<std::uint64_t>{3, 2, 1}));
  EXPECT_EQ(versions(store.list_releases("p2").value()), (std::vector<std::uint64_t>{7}));
  // "p" is a prefix of both project ids and must match neither.
  EXPECT_TRUE(store.list_releases("p").value().empty());
  EXPECT_EQ(store.load_release("p1", 2).value(), make_release(2));
  EXPECT_EQ(store.load_release("p1", 7).value(), std::nullopt);
}

TEST(InMemoryPersistence, ReleaseVersionsAreImmutable) {
  InMemoryRuntimePersistence store;
  ASSERT_TRUE(store.install_release(make_release(3)).has_value());
  ASSERT_TRUE(store.install_release(make_release(3)).has_value()) << "an equal release installs again";
  EXPECT_EQ(store.list_releases("p1").value().size(), 1u);

  RuntimeManifest other = wexo::testing::small_manifest();
  // Same project and version as the stored release but different content, which is what separates
  // this refusal from the harmless repeat above.
  other.endpoints[0].timeout_ms = 1000;
  auto refused = store.install_release(make_release(3, other));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), RuntimeError::Store("runtime release versions are immutable"));
  EXPECT_EQ(refused.error().message(), "runtime store failed: runtime release versions are immutable");
  EXPECT_EQ(store.load_release("p1", 3).value(), make_release(3)) << "the stored release is unchanged";
}

TEST(InMemoryPersistence, InvalidReleaseIsNotStored) {
  InMemoryRuntimePersistence store;
  RuntimeRelease broken = make_release(1);
  // The manifest stays valid and the hash alone is changed, so the refusal must come from
  // comparing the two. Nothing may be stored before that check, as the last line confirms.
  broken.content_hash = "sha256:" + std::string(64, '0');
  auto refused = store.install_release(broken);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "invalid runtime definition: runtime release content hash does not match its manifest");
  EXPECT_EQ(store.load_release("p1", 1).value(), std::nullopt);
}

TEST(InMemoryPersistence, ActiveReleaseMustBeInstalled) {
  InMemoryRuntimePersistence store;
  auto missing = store.set_active_release("p1", 1);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "runtime store failed: runtime release was not found");
  EXPECT_EQ(store.active_release_version("p1").value(), std::nullopt);

  ASSERT_TRUE(store.install_release(make_release(1)).has_value());
  ASSERT_TRUE(store.install_release(make_release(2)).has_value());
  ASSERT_TRUE(store.set_active_release("p1", 2).has_value());
  // Activation may go back to a lower version: 2, then 1.
  ASSERT_TRUE(store.set_active_release("p1", 1).has_value());
  // A failed activation leaves the earlier choice in place, so version 1 is still active below.
  EXPECT_FALSE(store.set_active_release("p1", 9).has_value());
  EXPECT_EQ(store.active_release_version("p1").value(), 1u);
  EXPECT_FALSE(store.set_active_release("p2", 1).has_value()) << "releases are per project";
  EXPECT_EQ(store.active_release_version("p2").value(), std::nullopt);
}

TEST(InMemoryPersistence, BindingsInByteOrderOfProviderId) {
  InMemoryRuntimePersistence store;
  // Upper case sorts first in byte order: "B" is 0x42, "a" 0x61 and "b" 0x62. A locale or
  // case-blind sort would put "a" ahead of "B".
  for (const char* id : {"b", "a", "B"}) {
    ASSERT_TRUE(store.save_provider_binding("p1", {id, Json(id)}).has_value());
  }
  // Saving under a known provider id replaces its configuration and adds no second entry.
  ASSERT_TRUE(store.save_provider_binding("p1", {"a", Json("replaced")}).has_value());
  ASSERT_TRUE(store.save_provider_binding("p2", {"c", Json(nullptr)}).has_value());
  const std::vector<LocalProviderBinding> expected = {{"B", Json("B")}, {"a", Json("replaced")}, {"b", Json("b")}};
  EXPECT_EQ(store.provider_bindings("p1").value(), expected);
  EXPECT_EQ(store.provider_bindings("p2").value().size(), 1u);
}

TEST(InMemoryPersistence, OutboxKeepsTheNewestThousand) {
  InMemoryRuntimePersistence store;
  // One more than the outbox holds: t0 to t1000 are 1001 records, so appending t1000 pushes out
  // t0.
  for (int i = 0; i < 1001; ++i) ASSERT_TRUE(store.append_trace(trace("t" + std::to_string(i))).has_value());
  const auto pending = store.pending_traces(5000).value();
  ASSERT_EQ(pending.size(), MAX_OUTBOX_TRACES);
  EXPECT_EQ(pending.front().id, "t1");
  EXPECT_EQ(pending.back().id, "t1000");
  // The record pushed out is no longer queued: its id may be appended again, unlike a queued one.
  ASSERT_TRUE(store.append_trace(trace("t0")).has_value());
  // t500 is still queued, so this append succeeds without adding or moving anything. The t0 before
  // it was new again and pushed out t1, which leaves t2 at the front and t0 at the back.
  ASSERT_TRUE(store.append_trace(trace("t500")).has_value());
  const auto after = store.pending_traces(5000).value();
  ASSERT_EQ(after.size(), MAX_OUTBOX_TRACES);
  EXPECT_EQ(after.front().id, "t2");
  EXPECT_EQ(after.back().id, "t0");
}

TEST(InMemoryPersistence, OutboxIgnoresQueuedIdsAndAcknowledges) {
  InMemoryRuntimePersistence store;
  for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(store.append_trace(trace(id)).has_value());
  // The id alone decides what a duplicate is: a different project and status do not make this a
  // new record, nor do they overwrite the queued one.
  RuntimeTraceRecord again = trace("b", "other-project");
  again.status = "error";
  ASSERT_TRUE(store.append_trace(again).has_value());
  EXPECT_EQ(ids(store.pending_traces(10).value()), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(store.pending_traces(10).value()[1].project_id, "p1") << "the queued record is kept as it was";
  EXPECT_TRUE(store.pending_traces(0).value().empty());
  // The limit takes from the oldest end, and reading does not remove: the full three are still
  // there afterwards.
  EXPECT_EQ(ids(store.pending_traces(2).value()), (std::vector<std::string>{"a", "b"}));

  // Acknowledging nothing, or ids that are not queued, succeeds and changes nothing, so an
  // acknowledgement can be repeated.
  ASSERT_TRUE(store.acknowledge_traces({}).has_value());
  const std::vector<std::string> unknown = {"x", "y"};
  ASSERT_TRUE(store.acknowledge_traces(unknown).has_value());
  EXPECT_EQ(store.pending_traces(10).value().size(), 3u);

  // Order does not matter, and the unknown "zz" does not stop "c" and "a" from being removed.
  const std::vector<std::string> done = {"c", "a", "zz"};
  ASSERT_TRUE(store.acknowledge_traces(done).has_value());
  EXPECT_EQ(ids(store.pending_traces(10).value()), (std::vector<std::string>{"b"}));
  ASSERT_TRUE(store.append_trace(trace("a")).has_value()) << "an acknowledged id may be queued again";
  // The requeued "a" goes to the back; it does not get its old place before "b" again.
  EXPECT_EQ(ids(store.pending_traces(10).value()), (std::vector<std::string>{"b", "a"}));
}

TEST(InMemoryPersistence, RecordsHaveTheirJsonKeys) {
  EXPECT_EQ(json::encode_record(RuntimeSnapshot{4, Json::object({{"k", "v"}})}), R"({"revision":4,"state":{"k":"v"}})");
  EXPECT_EQ(json::encode_record(LocalProviderBinding{"p", Json(nullptr)}),
            R"({"providerId":"p","configuration":null})");
  // Keys are read in any order, here the reverse of the written one.
  auto binding = json::decode_record<LocalProviderBinding>(R"({"configuration":[1],"providerId":"x"})");
  ASSERT_TRUE(binding.has_value());
  EXPECT_EQ(binding->provider_id, "x");
}

}  // namespace in_memory_persistence_test
}  // namespace wexo::runtime
