// sync_embedded_release, called in C++ as the in-app gateway's start calls it.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mobile-ffi/boundary/embedded_runtime.hpp"
#include "runtime/manifest/encoding.hpp"

namespace wexo::mobile_ffi {
namespace embedded_sync_test {

// The tests call sync_embedded_release on an EmbeddedRuntime directly and check the version it
// returns, the versions stored and the error when it refuses. A sync builds a manifest from the
// current registrations, then installs and activates it as a new version, or returns the active
// version if nothing changed. Refused syncs must leave the stored versions as they were. No test
// starts an invocation, so the numbers given to host serve only to build provider objects.
std::shared_ptr<HostProviderObject> host(std::uint64_t handle) {
  return std::make_shared<HostProviderObject>(HostInterface::agent_provider, handle);
}

// Agent a uses p, while q has no agent, which lets the tests see how an unused provider is
// treated. The spaces around gpu are there to be trimmed.
std::shared_ptr<EmbeddedRuntime> runtime_with_agent() {
  auto runtime = EmbeddedRuntime::create("project-1").value();
  EXPECT_TRUE(runtime->register_provider("p", host(1)).has_value());
  EXPECT_TRUE(runtime->register_streaming_provider("q", "  gpu  ", host(2)).has_value());
  EXPECT_TRUE(runtime->register_agent("a", "A", "p", {"chat"}, "{}").has_value());
  EXPECT_TRUE(runtime->register_endpoint("e", "a", "chat", 1000).has_value());
  return runtime;
}

std::string manifest_text(const runtime::RuntimeManifest& manifest) {
  return runtime::encode_runtime_manifest(manifest).value();
}

// Sorting makes the comparisons independent of the order in which the store lists releases. A
// failed read gives an empty list too.
std::vector<std::uint64_t> versions(const EmbeddedRuntime& runtime) {
  std::vector<std::uint64_t> out;
  const auto releases = runtime.runtime().releases();
  if (!releases) return out;
  for (const auto& release : *releases) out.push_back(release.version);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(MobileEmbeddedSync, TheFirstSyncMakesVersionOneOfTheRegistrations) {
  auto runtime = runtime_with_agent();
  // A provider registered without a type is reported as native, and the padded type of q comes
  // back trimmed.
  EXPECT_EQ(runtime->embedded_providers().value(), (std::map<std::string, std::string>{{"p", "native"}, {"q", "gpu"}}));
  auto release = runtime->sync_embedded_release();
  ASSERT_TRUE(release.has_value()) << release.error().message;
  EXPECT_EQ(release->version, 1u);
  // The sync has activated the release as well as installed it.
  EXPECT_EQ(runtime->runtime().active_release_version().value(), std::optional<std::uint64_t>(1));
  // The provider no agent uses is left out: a provider needs at least one capability.
  EXPECT_EQ(runtime->current_runtime_manifest().value(),
            R"({"schemaVersion":1,"projectId":"project-1","providers":[{"id":"p","providerType":"native",)"
            R"("capabilities":["chat"],"settings":{},"resources":{}}],"agents":[{"id":"a","name":"A","provider":"p",)"
            R"("capabilities":["chat"],"metadata":{}}],"endpoints":[{"name":"e","agent":"a","capability":"chat",)"
            R"("timeoutMs":1000}],"metadata":{"source":"embedded-runtime"}})");
  // Unchanged registrations: the same version again.
  auto again = runtime->sync_embedded_release();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->version, 1u);
  EXPECT_EQ(versions(*runtime), (std::vector<std::uint64_t>{1}));
}

TEST(MobileEmbeddedSync, ChangedRegistrationsGetTheHighestStoredVersionPlusOne) {
  auto runtime = runtime_with_agent();
  // The endpoints are named e1, e2 and e3, so the three versions hold different content.
  for (std::uint64_t version = 1; version <= 3; ++version) {
    auto manifest = runtime::RuntimeManifest::from_json(
        R"({"schemaVersion":1,"projectId":"project-1","providers":[{"id":"p","providerType":"native","capabilities":["chat"]}],)"
        R"("agents":[{"id":"a","name":"A","provider":"p","capabilities":["chat"]}],)"
        R"("endpoints":[{"name":"e)" +
        std::to_string(version) + R"(","agent":"a","capability":"chat"}]})");
    ASSERT_TRUE(runtime->install_runtime_release(version, manifest_text(manifest.value())).has_value());
  }
  // The active version is deliberately not the highest. Counting on from 2 would give 3, which is
  // taken; counting on from the highest stored version gives 4.
  ASSERT_TRUE(runtime->activate_runtime_release(2).has_value());
  // Agent b gives q its first capability, so q now enters the manifest and the provider count
  // becomes 2.
  ASSERT_TRUE(runtime->register_agent("b", "B", "q", {"embeddings"}, "null").has_value());
  auto release = runtime->sync_embedded_release();
  ASSERT_TRUE(release.has_value()) << release.error().message;
  EXPECT_EQ(release->version, 4u);
  EXPECT_EQ(runtime->runtime().active_release_version().value(), std::optional<std::uint64_t>(4));
  EXPECT_EQ(release->manifest.providers.size(), 2u);
  EXPECT_EQ(release->manifest.providers[1].provider_type, "gpu");
}

TEST(MobileEmbeddedSync, AnAgentOfAProviderNotRegisteredHereIsRefused) {
  auto runtime = runtime_with_agent();
  // Unregistering the provider leaves agent a in the registry, still naming p. The sync meets that
  // agent and stops before anything is installed.
  ASSERT_EQ(runtime->unregister_provider("p").value(), true);
  auto refused = runtime->sync_embedded_release();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), WexoRuntimeError::invalid_config("agent a uses provider p before it is registered"));
  EXPECT_TRUE(versions(*runtime).empty());
}

TEST(MobileEmbeddedSync, RegistrationsTheManifestChecksRefuseInstallNothing) {
  auto runtime = runtime_with_agent();
  // The endpoint stays behind its agent: the registry allows it, a manifest does not.
  ASSERT_EQ(runtime->unregister_agent("a").value(), true);
  auto refused = runtime->sync_embedded_release();
  ASSERT_FALSE(refused.has_value());
  // This refusal is a runtime error, whereas the missing provider in the test above is an invalid
  // configuration.
  EXPECT_EQ(refused.error(), WexoRuntimeError::runtime("agent a is not registered"));
  EXPECT_TRUE(versions(*runtime).empty());
}

TEST(MobileEmbeddedSync, AnExhaustedVersionInstallsNothing) {
  auto runtime = runtime_with_agent();
  constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();
  auto manifest = runtime::RuntimeManifest::from_json(
      R"({"schemaVersion":1,"projectId":"project-1","providers":[{"id":"p","providerType":"native","capabilities":["chat"]}]})");
  // The release is only installed, never activated: the highest stored version decides the next
  // number. Adding 1 to the largest 64-bit value would wrap to 0, so the sync has to refuse.
  ASSERT_TRUE(runtime->install_runtime_release(kLast, manifest_text(manifest.value())).has_value());
  auto refused = runtime->sync_embedded_release();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), WexoRuntimeError::runtime("embedded Runtime release version is exhausted"));
  EXPECT_EQ(versions(*runtime), (std::vector<std::uint64_t>{kLast}));
}

TEST(MobileEmbeddedSync, ConcurrentSyncsMakeOneNewVersion) {
  // The same race is run on a runtime made by create and on one opened on a file.
  for (const bool on_file : {false, true}) {
    std::shared_ptr<EmbeddedRuntime> runtime;
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("wexo-sync-" + std::to_string(::getpid())) / "runtime.sqlite";
    if (on_file) {
      std::filesystem::remove_all(file.parent_path());
      runtime = EmbeddedRuntime::open("project-1", file.string()).value();
      ASSERT_TRUE(runtime->register_provider("p", host(1)).has_value());
      ASSERT_TRUE(runtime->register_agent("a", "A", "p", {"chat"}, "{}").has_value());
    } else {
      runtime = runtime_with_agent();
    }
    // Version 1 is the common starting point. Registering agent b afterwards gives all the threads
    // the same single change to publish.
    ASSERT_EQ(runtime->sync_embedded_release().value().version, 1u);
    ASSERT_TRUE(runtime->register_agent("b", "B", "p", {"embeddings"}, "{}").has_value());
    // Each thread counts itself in and yields until all eight have arrived, so that the syncs
    // overlap as much as possible.
    std::atomic<int> ready{0};
    // Each thread writes only to its own index and the results are read after the joins, so the
    // vectors need no lock.
    std::vector<std::optional<std::uint64_t>> synced(8);
    std::vector<std::string> failures(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] {
        ++ready;
        while (ready.load() < 8) std::this_thread::yield();
        auto release = runtime->sync_embedded_release();
        if (release)
          synced[i] = release->version;
        else
          failures[i] = release.error().message;
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (std::size_t i = 0; i < 8; ++i) {
      // One thread installs version 2; the others must find the registrations unchanged and return
      // 2 as well. If comparing and installing were not one step, a thread could fail on a taken
      // version or go on to make version 3.
      EXPECT_EQ(synced[i], std::optional<std::uint64_t>(2)) << on_file << " thread " << i << ": " << failures[i];
    }
    EXPECT_EQ(versions(*runtime), (std::vector<std::uint64_t>{1, 2})) << on_file;
    // The runtime is released before the folder holding its file is deleted.
    runtime.reset();
    if (on_file) std::filesystem::remove_all(file.parent_path());
  }
}

}  // namespace embedded_sync_test
}  // namespace wexo::mobile_ffi
