// Sessions, the portable snapshot, release bootstrap and restore, and the host's pass-throughs.
#include "runtime/application.hpp"

#include "runtime/store/store_persistence.hpp"
#include "tests/runtime/runtime_fakes.hpp"
#include "tests/support/run_async.hpp"
#include "tests/support/runtime_manifests.hpp"
#include "tests/support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wexo::runtime {
namespace application_snapshots_test {

namespace asio = boost::asio;

// Provider "p" of "chat" that answers with its input and makes the input the session's new state.
class StateProvider final : public CapabilityProvider {
 public:
  bool supports_capability(std::string_view capability) const override { return capability == "chat"; }
  asio::awaitable<ProviderOutcome> invoke(ProviderRequest request, InvocationCancellation) override {
    // Copied, because the same value is both the output and the new state, and the data is moved
    // into the response next. Only JSON data is handled, which is all the fixture's invoke()
    // sends.
    Json state = request.data.get_if<InvocationData::Json>()->value;
    co_return ProviderResponse{std::move(request.data), Json::object(), std::move(state)};
  }
};

// Project "p": provider p, agent a, endpoint e (as in the small manifest, but of project "p").
RuntimeManifest manifest_of_p(const std::string& endpoint = "e") {
  // The endpoint name is the one part that varies, so a test can tell from the registry which
  // manifest is live.
  RuntimeManifest manifest = wexo::testing::small_manifest();
  manifest.project_id = "p";
  manifest.endpoints[0].name = endpoint;
  return manifest;
}

// A runtime of project "p" that can be replaced while its persistence lives on. This lets the
// tests tell what the runtime object holds in memory from what is stored.
class RuntimeSessions : public ::testing::Test {
 protected:
  void SetUp() override { make_runtime(std::make_shared<InMemoryRuntimePersistence>()); }

  // The new runtime starts with no cached sessions, but keeps what is already in the given
  // persistence. Provider, agent and endpoint belong to the runtime object, so they are registered
  // again each time.
  void make_runtime(std::shared_ptr<RuntimePersistence> with) {
    persistence = std::move(with);
    runtime = RuntimeApplication::create("p", persistence).value();
    ASSERT_TRUE(runtime->register_provider("p", std::make_shared<StateProvider>()).has_value());
    ASSERT_TRUE(runtime->register_agent({"a", "Agent", "p", {"chat"}, Json()}).has_value());
    ASSERT_TRUE(runtime->register_endpoint({"e", "a", "chat", 30000}).has_value());
  }
  // A runtime on a database file in the test's folder (a new object each time: an app restart).
  void open_file() {
    // The path stays the same within a test, so a second call finds the data of the first. The
    // previous store is let go only in make_runtime, after the new one has been opened.
    auto store = SqliteRuntimeStore::open(dir.path() / "runtime.sqlite");
    ASSERT_TRUE(store.has_value()) << store.error();
    make_runtime(SqliteRuntimePersistence::create(std::move(store).value()));
  }

  // Runs a whole invocation on its own io_context and returns once it is done, so a test can check
  // the session right afterwards.
  Result<InvocationOutput, RuntimeError> invoke(std::string session, Json data, std::string endpoint = "e") {
    asio::io_context io;
    return testing::run_on(io, runtime->invoke(InvocationInput{std::move(endpoint), std::move(session),
                                                               InvocationData::Json{std::move(data)}, Json()},
                                               InvocationCancellation(), noop_invocation_observer()));
  }
  // Asks the runtime, which falls back to the persistence for a session it has not cached.
  // cached_sessions() below counts only those in memory.
  RuntimeSnapshot session(const std::string& id) {
    asio::io_context io;
    return testing::run_on(io, runtime->session_state(id)).value();
  }
  std::size_t cached_sessions() {
    return runtime->state().session_states.read([](const auto& sessions) { return sessions.size(); }).value();
  }

  // Declared first and therefore destroyed last, after the runtime and the store that use a file
  // in this folder.
  wexo::testing::TempDir dir;
  std::shared_ptr<RuntimePersistence> persistence;
  std::optional<RuntimeApplication> runtime;
};

// ---- Snapshots -----------------------------------------------------------------------------------

TEST_F(RuntimeSessions, ANewRuntimeExportsNoSessions) {
  EXPECT_EQ(runtime->export_snapshot().value(), R"({"version":1,"projectId":"p","sessions":{}})");
}

TEST_F(RuntimeSessions, ExportHoldsTheSessionsOfThisRuntimeObject) {
  // The keys are given as b, a and exported as a, b, so the text does not depend on the order of
  // insertion. The first invocation of a session gives revision 1.
  ASSERT_TRUE(invoke("s1", Json::object({{"b", 1}, {"a", 2}})).has_value());
  EXPECT_EQ(runtime->export_snapshot().value(),
            R"({"version":1,"projectId":"p","sessions":{"s1":{"revision":1,"state":{"a":2,"b":1}}}})");
}

TEST_F(RuntimeSessions, ASnapshotOfAnotherVersionOrProjectChangesNothing) {
  ASSERT_TRUE(invoke("s1", Json("kept")).has_value());
  const std::string before = runtime->export_snapshot().value();
  // Each text has a single fault and would set s1 to revision 9, so a restore that went ahead in
  // spite of it would show up below.
  for (const char* text : {R"({"version":2,"projectId":"p","sessions":{"s1":{"revision":9}}})",
                           R"({"version":1,"projectId":"q","sessions":{"s1":{"revision":9}}})"}) {
    auto refused = runtime->restore_snapshot(text);
    ASSERT_FALSE(refused.has_value()) << text;
    EXPECT_EQ(refused.error().message(), "runtime snapshot failed: snapshot version or project does not match");
    // The public message leaves out the reason that message() gives.
    EXPECT_EQ(refused.error().public_message(), "runtime snapshot is invalid");
  }
  EXPECT_EQ(runtime->export_snapshot().value(), before);
  // A restore writes to the persistence as well as the cache, so the stored session is checked
  // too.
  EXPECT_EQ(persistence->load_session("p", "s1").value(), (RuntimeSnapshot{1, Json("kept")}));

  // The text is 29 characters long, and the missing field is noticed at the closing brace, hence
  // column 29.
  auto unreadable = runtime->restore_snapshot(R"({"version":1,"projectId":"p"})");
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().message(), "runtime snapshot failed: missing field `sessions` at line 1 column 29");
}

TEST_F(RuntimeSessions, ABadSessionIdStopsTheRestoreAfterTheSessionsBeforeIt) {
  ASSERT_TRUE(invoke("old", Json("cached")).has_value());
  // Sessions are taken in order and stored one by one: a1 is written, "b c" is refused for its
  // space, and z9 is never reached. A failed restore can thus leave part of the snapshot in the
  // persistence, while the cache stays as it was.
  auto refused = runtime->restore_snapshot(
      R"({"version":1,"projectId":"p","sessions":{"a1":{"revision":4,"state":"A"},"b c":{"revision":5},"z9":{"revision":6}}})");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "invalid runtime definition: session must be a portable identifier");
  EXPECT_EQ(persistence->load_session("p", "a1").value(), (RuntimeSnapshot{4, Json("A")})) << "stored before the fault";
  EXPECT_FALSE(persistence->load_session("p", "z9").value().has_value());
  EXPECT_EQ(cached_sessions(), 1u) << "the cache is swapped only at the end";
  EXPECT_EQ(session("old"), (RuntimeSnapshot{1, Json("cached")}));
}

TEST_F(RuntimeSessions, ARestoreReplacesTheCacheAndTheProviderSeesIt) {
  ASSERT_TRUE(invoke("s1", Json("one")).has_value());
  // The snapshot replaces the cached sessions and is not merged with them, so s1 is missing from
  // the export that follows.
  ASSERT_TRUE(runtime->restore_snapshot(R"({"version":1,"projectId":"p","sessions":{"s2":{"revision":7,"state":[1]}}})")
                  .has_value());
  EXPECT_EQ(runtime->export_snapshot().value(),
            R"({"version":1,"projectId":"p","sessions":{"s2":{"revision":7,"state":[1]}}})");
  auto next = invoke("s2", Json("two"));
  ASSERT_TRUE(next.has_value());
  // The invocation continues from the restored revision: 7 + 1 = 8.
  EXPECT_EQ(next->snapshot.revision, 8u);
}

TEST_F(RuntimeSessions, AnEmptySnapshotEmptiesTheCacheAndTheFileBringsSessionsBack) {
  open_file();
  ASSERT_TRUE(invoke("s1", Json("stored")).has_value());
  // An empty snapshot clears only the cache; no stored session is deleted.
  ASSERT_TRUE(runtime->restore_snapshot(R"({"version":1,"projectId":"p","sessions":{}})").has_value());
  EXPECT_EQ(cached_sessions(), 0u);
  EXPECT_EQ(runtime->export_snapshot().value(), R"({"version":1,"projectId":"p","sessions":{}})");
  EXPECT_EQ(session("s1"), (RuntimeSnapshot{1, Json("stored")})) << "read back from the file";

  open_file();  // a restart: nothing cached, the file still holds the session
  // The file still holds s1, but an export covers only sessions this runtime object has in its
  // cache, so it is empty until a session is used.
  EXPECT_EQ(runtime->export_snapshot().value(), R"({"version":1,"projectId":"p","sessions":{}})");
  auto next = invoke("s1", Json("again"));
  ASSERT_TRUE(next.has_value());
  // The stored revision 1 was loaded first; without that the session would start again at 1.
  EXPECT_EQ(next->snapshot.revision, 2u);
}

// ---- Releases ------------------------------------------------------------------------------------

TEST_F(RuntimeSessions, BootstrapInstallsVersionOneOnceAndThenReactivatesIt) {
  open_file();
  const RuntimeRelease first = runtime->bootstrap_release(manifest_of_p("first")).value();
  EXPECT_EQ(first.version, 1u);
  EXPECT_EQ(first.content_hash, manifest_of_p("first").content_hash().value());
  EXPECT_EQ(runtime->active_release_version().value(), std::optional<std::uint64_t>(1));
  // A release is already active, so it is activated again and returned, and the argument plays no
  // part. An app can therefore make this call at every start without replacing its release.
  const RuntimeRelease again = runtime->bootstrap_release(manifest_of_p("second")).value();
  EXPECT_EQ(again, first) << "the new manifest is ignored";
  EXPECT_EQ(runtime->releases().value().size(), 1u);
  const std::vector<EndpointDefinition> endpoints = runtime->endpoints().value();
  // Activation replaces the registry instead of adding to it: endpoint "e", registered in
  // make_runtime, is gone.
  ASSERT_EQ(endpoints.size(), 1u);
  EXPECT_EQ(endpoints[0].name, "first");

  // A second runtime on the same persistence under another project name. It gets provider p as
  // well, so that the manifest's project is the only reason for the refusal.
  auto foreign = RuntimeApplication::create("other", persistence).value();
  ASSERT_TRUE(foreign.register_provider("p", std::make_shared<StateProvider>()).has_value());
  auto refused = foreign.bootstrap_release(manifest_of_p());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "invalid runtime definition: runtime release belongs to another project");
}

TEST_F(RuntimeSessions, RestoringTheActiveReleaseAfterARestart) {
  open_file();
  // Having no active release is a normal result, an empty optional inside a success, and not an
  // error.
  EXPECT_FALSE(runtime->restore_active_release().value().has_value());
  ASSERT_TRUE(runtime->bootstrap_release(manifest_of_p("from-release")).has_value());

  open_file();  // registers provider p, agent a and endpoint e anew
  // A release only names its provider, while the provider itself is an object in the program. It
  // has to be registered before the restore, as open_file() does.
  const std::optional<RuntimeRelease> restored = runtime->restore_active_release().value();
  ASSERT_TRUE(restored.has_value());
  EXPECT_EQ(restored->version, 1u);
  const std::vector<EndpointDefinition> endpoints = runtime->endpoints().value();
  ASSERT_EQ(endpoints.size(), 1u);
  EXPECT_EQ(endpoints[0].name, "from-release");
  // Running the restored endpoint shows that its agent and provider were connected again, not just
  // listed.
  EXPECT_TRUE(invoke("s1", Json(1), "from-release").has_value());
}

TEST_F(RuntimeSessions, UnregisteringChangesOnlyTheLiveRegistry) {
  ASSERT_TRUE(runtime->register_agent({"b", "Agent B", "p", {"chat"}, Json()}).has_value());
  ASSERT_TRUE(runtime->register_endpoint({"e2", "b", "chat", 30000}).has_value());
  std::vector<std::string> agent_ids;
  const std::vector<AgentDefinition> agents = runtime->agents().value();
  for (const AgentDefinition& agent : agents) agent_ids.push_back(agent.id);
  EXPECT_EQ(agent_ids, (std::vector<std::string>{"a", "b"}));

  // The returned flag says whether there was something to remove, so removing the same agent twice
  // is false and not an error.
  EXPECT_TRUE(runtime->unregister_agent("a").value());
  EXPECT_FALSE(runtime->unregister_agent("a").value());
  // Endpoint e still names agent a. The broken link is noticed only when the endpoint is invoked.
  auto failed = invoke("s1", Json(1));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "agent a is not registered");
  EXPECT_EQ(runtime->endpoints().value().size(), 2u) << "the endpoint naming the agent stays";

  EXPECT_TRUE(runtime->unregister_endpoint("e2").value());
  EXPECT_TRUE(runtime->unregister_provider("p").value());
  EXPECT_EQ(runtime->agents().value().size(), 1u) << "agent b stays without its provider";
  // A malformed name is an error, unlike a well-formed one that is not registered. The three cases
  // are a space, an empty name and one of 129 characters, which is refused for its length alone.
  EXPECT_EQ(runtime->unregister_agent("a b").error().message(),
            "invalid runtime definition: agent must be a portable identifier");
  EXPECT_EQ(runtime->unregister_endpoint("").error().message(),
            "invalid runtime definition: endpoint must be a portable identifier");
  EXPECT_EQ(runtime->unregister_provider(std::string(129, 'p')).error().message(),
            "invalid runtime definition: provider must be a portable identifier");
}

// ---- Pass-throughs -------------------------------------------------------------------------------

TEST_F(RuntimeSessions, TracesBindingsAndReleasesPassThrough) {
  open_file();
  // Each finished invocation leaves one trace, so three are pending.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(invoke(fmt::format("s{}", i), Json(i)).has_value());
  const std::vector<RuntimeTraceRecord> pending = runtime->pending_traces(5000).value();
  ASSERT_EQ(pending.size(), 3u);
  EXPECT_EQ(pending[0].status, "completed");
  // Acknowledging takes single ids, and the other two traces stay pending.
  const std::vector<std::string> done = {pending[0].id};
  ASSERT_TRUE(runtime->acknowledge_traces(done).has_value());
  EXPECT_EQ(runtime->pending_traces(5000).value().size(), 2u);

  auto in_memory = std::make_shared<InMemoryRuntimePersistence>();
  // The traces go straight into the persistence, under the project "p" that the runtime created
  // below asks for.
  for (int i = 0; i < 1200; ++i) {
    ASSERT_TRUE(in_memory
                    ->append_trace(RuntimeTraceRecord{fmt::format("t{}", i), "p", "invocation-1", "e", std::nullopt,
                                                      std::nullopt, std::nullopt, "completed", 1,
                                                      static_cast<std::uint64_t>(i + 1)})
                    .has_value());
  }
  make_runtime(in_memory);
  // 5000 are asked for and 1200 are there, but one call returns at most 1000. A caller has to
  // acknowledge these before it can get at the rest.
  EXPECT_EQ(runtime->pending_traces(5000).value().size(), 1000u);

  ASSERT_TRUE(runtime->save_provider_binding(LocalProviderBinding{"p", Json::object({{"model", "m"}})}).has_value());
  EXPECT_EQ(runtime->provider_bindings().value(),
            (std::vector<LocalProviderBinding>{{"p", Json::object({{"model", "m"}})}}));
  EXPECT_EQ(runtime->save_provider_binding(LocalProviderBinding{"p q", Json()}).error().message(),
            "invalid runtime definition: provider must be a portable identifier");
  // What make_runtime registers in code does not count as a release, so a new persistence has none
  // and no active version.
  EXPECT_TRUE(runtime->releases().value().empty());
  EXPECT_FALSE(runtime->active_release_version().value().has_value());
}

}  // namespace application_snapshots_test
}  // namespace wexo::runtime
