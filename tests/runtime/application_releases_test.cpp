/*
 * Tests installing and activating a release as two separate steps, on a runtime with one provider.
 * Installing checks a version and stores it; activating loads a stored version, replaces the live
 * registry and records its number as active. The tests compare three views that must agree: the
 * current manifest, the registry's endpoints and the persistence, which can be told to fail at the
 * recording step.
 */
#include "runtime/application.hpp"
#include "tests/runtime/runtime_fakes.hpp"
#include "tests/support/runtime_manifests.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wexo::runtime {
namespace application_releases_test {

using wexo::testing::make_release;

// Version 2 of the small manifest: endpoint "e2" instead of "e".
RuntimeManifest second_manifest() {
  RuntimeManifest manifest = wexo::testing::small_manifest();
  manifest.endpoints[0].name = "e2";
  return manifest;
}

// Reads the live registry, not the manifest, so endpoints registered in code show up as well.
std::vector<std::string> endpoint_names(const RuntimeApplication& runtime) {
  return runtime.state()
      .registry
      .read([](const RuntimeRegistry& registry) {
        std::vector<std::string> out;
        for (const auto& [name, endpoint] : registry.endpoints) out.push_back(name);
        return out;
      })
      .value();
}

class Releases : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = RuntimeApplication::create("p1", persistence);
    ASSERT_TRUE(made.has_value());
    runtime = std::move(made).value();
    // Activation checks a release's providers against the registered ones, so "p" must be there
    // first. It offers only "chat", which a later test uses to make an activation fail.
    ASSERT_TRUE(runtime->register_provider("p", std::make_shared<testing::FakeProvider>(std::set<std::string>{"chat"}))
                    .has_value());
  }

  // Shared with the runtime, so a test can look at what was really stored and switch failures on
  // midway.
  std::shared_ptr<wexo::testing::FlakyPersistence> persistence = std::make_shared<wexo::testing::FlakyPersistence>();
  std::optional<RuntimeApplication> runtime;
};

TEST_F(Releases, InstallRefusesAnotherProject) {
  RuntimeManifest other = wexo::testing::small_manifest();
  other.project_id = "p2";
  auto refused = runtime->install_release(make_release(1, other));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "invalid runtime definition: runtime release belongs to another project");
  // The refusal must come before anything is written, under either project's name.
  EXPECT_EQ(persistence->load_release("p2", 1).value(), std::nullopt);
  EXPECT_EQ(persistence->load_release("p1", 1).value(), std::nullopt);
}

TEST_F(Releases, InstallValidatesAndKeepsVersionsImmutable) {
  RuntimeRelease broken = make_release(1);
  // The version is changed after the release was built, which leaves the zero as the only thing
  // wrong with it.
  broken.version = 0;
  EXPECT_EQ(runtime->install_release(broken).error().message(),
            "invalid runtime definition: runtime release version must be greater than zero");
  ASSERT_TRUE(runtime->install_release(make_release(1)).has_value());
  // Version 1 is taken, so different content under the same number is refused and does not
  // overwrite it.
  EXPECT_EQ(runtime->install_release(make_release(1, second_manifest())).error().message(),
            "runtime store failed: runtime release versions are immutable");
  EXPECT_EQ(runtime->current_manifest().value(), std::nullopt) << "installing activates nothing";
  EXPECT_TRUE(endpoint_names(*runtime).empty());
}

TEST_F(Releases, ActivateUnknownVersion) {
  auto missing = runtime->activate_release(4);
  ASSERT_FALSE(missing.has_value());
  // An unknown version is reported as a store error, and the caller gets it as a result to check.
  EXPECT_EQ(missing.error(), RuntimeError::Store("runtime release was not found"));
  EXPECT_EQ(missing.error().message(), "runtime store failed: runtime release was not found");
}

TEST_F(Releases, CurrentManifestFollowsActivationOnly) {
  EXPECT_EQ(runtime->current_manifest().value(), std::nullopt);
  ASSERT_TRUE(runtime->install_release(make_release(1)).has_value());
  auto activated = runtime->activate_release(1);
  ASSERT_TRUE(activated.has_value()) << activated.error();
  // Activation returns the release as it was installed.
  EXPECT_EQ(*activated, make_release(1));
  EXPECT_EQ(runtime->current_manifest().value(), wexo::testing::small_manifest());
  EXPECT_EQ(persistence->active_release_version("p1").value(), 1u);

  ASSERT_TRUE(runtime->install_release(make_release(2, second_manifest())).has_value());
  EXPECT_EQ(runtime->current_manifest().value(), wexo::testing::small_manifest()) << "a newer install changes nothing";
  EXPECT_EQ(endpoint_names(*runtime), (std::vector<std::string>{"e"}));

  ASSERT_TRUE(runtime->activate_release(2).has_value());
  EXPECT_EQ(runtime->current_manifest().value(), second_manifest());
  EXPECT_EQ(endpoint_names(*runtime), (std::vector<std::string>{"e2"}));
  // Versions need not go up: any installed one can be made active, and the recorded number goes
  // back from 2 to 1 with it.
  ASSERT_TRUE(runtime->activate_release(1).has_value()) << "an older version may be activated";
  EXPECT_EQ(endpoint_names(*runtime), (std::vector<std::string>{"e"}));
  EXPECT_EQ(persistence->active_release_version("p1").value(), 1u);
}

TEST_F(Releases, ActivationThatNoLongerFitsTheRuntime) {
  RuntimeManifest needs_more = wexo::testing::small_manifest();
  needs_more.providers[0].capabilities = {"chat", "vision"};
  // Installing succeeds although no provider offers "vision"; whether a release fits the runtime
  // is checked only on activation.
  ASSERT_TRUE(runtime->install_release(make_release(1, needs_more)).has_value());
  EXPECT_EQ(runtime->activate_release(1).error().message(), "provider p does not support capability vision");
  EXPECT_EQ(runtime->current_manifest().value(), std::nullopt);
  // The check fails before the recording step, so a restart would not find an active version that
  // cannot run.
  EXPECT_EQ(persistence->active_release_version("p1").value(), std::nullopt) << "nothing is recorded";
}

TEST_F(Releases, FailureToRecordTheActiveVersionRestoresTheRegistry) {
  // Before: registered in code, no active manifest.
  ASSERT_TRUE(runtime->register_agent({"coded", "Coded", "p", {"chat"}, Json()}).has_value());
  ASSERT_TRUE(runtime->register_endpoint({"coded-endpoint", "coded", "chat", 10}).has_value());
  ASSERT_TRUE(runtime->install_release(make_release(1)).has_value());
  ASSERT_TRUE(runtime->install_release(make_release(2, second_manifest())).has_value());

  // Only the recording of the active version fails from here on, so both installs above had to
  // come first.
  persistence->fail_activation = true;
  auto failed = runtime->activate_release(1);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), RuntimeError::Store("disk I/O error"));
  EXPECT_EQ(runtime->current_manifest().value(), std::nullopt) << "the empty slot is put back";
  EXPECT_EQ(endpoint_names(*runtime), (std::vector<std::string>{"coded-endpoint"}));
  // Agents are compared too, since the whole registry must come back, including definitions made
  // in code that are in no release and could not be loaded again.
  const auto agents = runtime->state().registry.read([](const RuntimeRegistry& r) { return r.agents; }).value();
  ASSERT_EQ(agents.size(), 1u);
  EXPECT_EQ(agents.at("coded").name, "Coded");

  // After a successful activation, a failed one goes back to the active release.
  persistence->fail_activation = false;
  ASSERT_TRUE(runtime->activate_release(1).has_value());
  persistence->fail_activation = true;
  // This time the state to return to is release 1, not an empty slot: its manifest, endpoint "e"
  // and the recorded version 1 must all still agree.
  EXPECT_FALSE(runtime->activate_release(2).has_value());
  EXPECT_EQ(runtime->current_manifest().value(), wexo::testing::small_manifest());
  EXPECT_EQ(endpoint_names(*runtime), (std::vector<std::string>{"e"}));
  EXPECT_EQ(persistence->active_release_version("p1").value(), 1u);
}

}  // namespace application_releases_test
}  // namespace wexo::runtime
