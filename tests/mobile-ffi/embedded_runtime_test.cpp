// WexoEmbeddedRuntime through the loaded library: construction, releases, agents and endpoints.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/mobile-ffi/runtime_host.hpp"

namespace wexo::testing {
namespace embedded_runtime_test {

// The tests drive the runtime as a mobile host would, through HostRuntime and HostProviders, and
// check the status code, the returned number or bytes, and the error text. Most start from
// make_runtime, register provider p, then go on to releases or to agents and endpoints. Order
// matters: a release, an agent or an endpoint is accepted only once what it refers to is
// registered. The two tests that open a file work in a temporary folder named after the process id
// and remove it themselves.
constexpr std::string_view kInvalidProject = "invalid runtime definition: project must be a portable identifier";
constexpr std::string_view kNotPersisted = "runtime state could not be persisted";

// Both arguments are pasted in without JSON escaping, so they must not contain quotes or
// backslashes. Changing only the endpoint gives different content for the same project, which the
// release tests use to provoke a conflict.
std::string manifest(std::string_view project, std::string_view endpoint = "e") {
  return R"({"schemaVersion":1,"projectId":")" + std::string(project) +
         R"(","providers":[{"id":"p","providerType":"native","capabilities":["chat"]}],)"
         R"("agents":[{"id":"a","name":"A","provider":"p","capabilities":["chat"]}],)"
         R"("endpoints":[{"name":")" +
         std::string(endpoint) + R"(","agent":"a","capability":"chat","timeoutMs":1000}]})";
}

std::uint64_t quiet_provider() {
  return HostProviders::add([](const HostRequest&, std::uint64_t) { return HostAnswer::json("{}"); });
}

// The check is EXPECT because ASSERT works only in functions that return void. After a failed
// create the caller still gets the default HostRuntime.
HostRuntime make_runtime(std::string_view project = "project-1") {
  HostProviders::install();
  HostRuntime runtime;
  const Reply created = HostRuntime::create(project, &runtime);
  EXPECT_EQ(created.code, 0) << created.bytes;
  return runtime;
}

// An optional<string> result: none, or the text.
std::optional<std::string> optional_text(const Reply& reply) {
  // The first byte tells whether a value is present. An empty reply also reads as none.
  if (reply.bytes.empty() || reply.bytes[0] == '\0') return std::nullopt;
  // The presence byte and four more bytes come before the text, so it starts at offset 5. With
  // fewer than five bytes substr throws.
  return reply.bytes.substr(5);
}

TEST(MobileEmbeddedRuntime, NewChecksTheProjectId) {
  // One case per rule: empty, one character over the limit of 128, and a character outside the
  // allowed set.
  for (const std::string& bad : {std::string(), std::string(129, 'a'), std::string("with space")}) {
    const Reply created = HostRuntime::create(bad, nullptr);
    EXPECT_EQ(created.code, 1);
    EXPECT_EQ(created.number, 0u);
    const HostError error = read_error(created);
    EXPECT_EQ(error.variant, 2);
    EXPECT_EQ(error.message, kInvalidProject) << bad.size();
  }
  std::string longest;
  // The loop cycles through these 14 characters up to exactly 128. As 128 is 9 * 14 + 2, each one
  // appears at least nine times.
  const std::string allowed = "abcXYZ0189-.:_";
  while (longest.size() < 128) longest += allowed[longest.size() % allowed.size()];
  HostRuntime runtime;
  const Reply created = HostRuntime::create(longest, &runtime);
  EXPECT_EQ(created.code, 0) << created.bytes;
  EXPECT_NE(runtime.handle(), 0u);
}

TEST(MobileEmbeddedRuntime, OpenWithAnInvalidProjectLeavesTheFolderAndFile) {
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("wexo-open-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  // Neither the root nor the two folders below it exist yet, so open has to create them. The
  // refused project id does not undo that: folders and file are still there afterwards.
  const std::filesystem::path file = root / "a" / "b" / "runtime.sqlite";
  const Reply opened = HostRuntime::open("bad project", file.string(), nullptr);
  EXPECT_EQ(read_error(opened).message, kInvalidProject);
  ASSERT_TRUE(std::filesystem::exists(file));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask drops the file type bits from st_mode. What remains is read and write for the owner
  // alone; the folder adds only the owner's search bit.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((root / "a").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  std::filesystem::remove_all(root);
}

TEST(MobileEmbeddedRuntime, OpenAppliesTheActiveReleaseOnlyOnRestore) {
  HostProviders::install();
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("wexo-restore-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  const std::string file = (root / "runtime.sqlite").string();
  {
    // The block ends this runtime's life before the file is opened again, so what the second
    // runtime finds must come from the file.
    HostRuntime first;
    ASSERT_EQ(HostRuntime::open("project-1", file, &first).code, 0);
    ASSERT_EQ(first.register_provider("p", quiet_provider()).code, 0);
    const Reply booted = first.call<std::uint64_t>("bootstrap_runtime_release", text(manifest("project-1")));
    ASSERT_EQ(booted.code, 0) << read_error(booted).message;
    // With no active version stored, bootstrap installs the manifest as version 1.
    EXPECT_EQ(booted.number, 1u);
  }
  HostRuntime again;
  ASSERT_EQ(HostRuntime::open("project-1", file, &again).code, 0);
  EXPECT_EQ(optional_text(again.call<ByteBuffer>("current_runtime_manifest")), std::nullopt);
  // Provider registrations are not kept in the file, so restore fails until p is registered again.
  // The refusal leaves the stored active version in place, as the second restore succeeds.
  const Reply refused = again.call<ByteBuffer>("restore_active_runtime_release");
  EXPECT_EQ(read_error(refused).message, "provider p is not registered");
  ASSERT_EQ(again.register_provider("p", quiet_provider()).code, 0);
  const Reply restored = again.call<ByteBuffer>("restore_active_runtime_release");
  ASSERT_EQ(restored.code, 0) << read_error(restored).message;
  // A present number is the byte 1 followed by eight big-endian bytes, here version 1.
  EXPECT_EQ(restored.bytes, std::string(1, '\1') + be64(1));
  const auto current = optional_text(again.call<ByteBuffer>("current_runtime_manifest"));
  ASSERT_TRUE(current.has_value());
  EXPECT_NE(current->find(R"("projectId":"project-1")"), std::string::npos);
  // The runtime lets go of the file before its folder is removed.
  again.reset();
  std::filesystem::remove_all(root);
}

TEST(MobileEmbeddedRuntime, RestoreWithoutAnActiveVersionIsNone) {
  HostRuntime runtime = make_runtime();
  const Reply restored = runtime.call<ByteBuffer>("restore_active_runtime_release");
  ASSERT_EQ(restored.code, 0);
  // Having nothing to restore is a success whose value is none, encoded as a single zero byte.
  EXPECT_EQ(restored.bytes, std::string(1, '\0'));
}

TEST(MobileEmbeddedRuntime, Releases) {
  HostRuntime runtime = make_runtime();
  ASSERT_EQ(runtime.register_provider("p", quiet_provider()).code, 0);
  const std::string first = manifest("project-1");
  EXPECT_EQ(read_error(runtime.call<ByteBuffer>("install_runtime_release", std::uint64_t{0}, text(first))).message,
            "invalid runtime definition: runtime release version must be greater than zero");
  const Reply hash = runtime.call<ByteBuffer>("install_runtime_release", std::uint64_t{1}, text(first));
  ASSERT_EQ(hash.code, 0) << read_error(hash).message;
  EXPECT_EQ(hash.bytes.rfind("sha256:", 0), 0u);
  // Seven characters of prefix, then the 32 bytes of a SHA-256 digest as 64 hex digits.
  EXPECT_EQ(hash.bytes.size(), 7u + 64u);
  // Installing the same content under the same version again is accepted and returns the same
  // hash. Other content under that version is refused, so an installed version never changes.
  EXPECT_EQ(runtime.call<ByteBuffer>("install_runtime_release", std::uint64_t{1}, text(first)).bytes, hash.bytes);
  EXPECT_EQ(read_error(runtime.call<ByteBuffer>("install_runtime_release", std::uint64_t{1},
                                                text(manifest("project-1", "other"))))
                .message,
            kNotPersisted);
  EXPECT_EQ(
      read_error(runtime.call<ByteBuffer>("install_runtime_release", std::uint64_t{2}, text(manifest("project-2"))))
          .message,
      "invalid runtime definition: runtime release belongs to another project");
  // A version that was never installed gives the same message as the conflicting install above.
  EXPECT_EQ(read_error(runtime.call<ByteBuffer>("activate_runtime_release", std::uint64_t{7})).message, kNotPersisted);
  // Installing changes nothing that runs.
  EXPECT_EQ(optional_text(runtime.call<ByteBuffer>("current_runtime_manifest")), std::nullopt);

  const Reply activated = runtime.call<ByteBuffer>("activate_runtime_release", std::uint64_t{1});
  ASSERT_EQ(activated.code, 0) << read_error(activated).message;
  EXPECT_EQ(activated.bytes, hash.bytes);
  const auto current = optional_text(runtime.call<ByteBuffer>("current_runtime_manifest"));
  ASSERT_TRUE(current.has_value());
  // Comparing from position 0 also fixes the order of the leading keys in the encoded manifest.
  EXPECT_EQ(current->rfind(R"({"schemaVersion":1,"projectId":"project-1","providers":[)", 0), 0u) << *current;

  // Bootstrap with a version active re-applies it and ignores the manifest; a manifest that does
  // not read still fails.
  const Reply booted = runtime.call<std::uint64_t>("bootstrap_runtime_release", text(manifest("project-1", "new")));
  ASSERT_EQ(booted.code, 0) << read_error(booted).message;
  EXPECT_EQ(booted.number, 1u);
  EXPECT_EQ(optional_text(runtime.call<ByteBuffer>("current_runtime_manifest")), current);
  const HostError unreadable = read_error(runtime.call<std::uint64_t>("bootstrap_runtime_release", text("{")));
  EXPECT_EQ(unreadable.message.rfind("invalid runtime definition: ", 0), 0u) << unreadable.message;
}

TEST(MobileEmbeddedRuntime, AgentsAndEndpoints) {
  HostRuntime runtime = make_runtime();
  ASSERT_EQ(runtime.register_provider("p", quiet_provider()).code, 0);
  // Empty metadata is refused because an empty string is not a JSON value. The test fixes the
  // prefix and only requires that some detail follows it, so the parser's wording may change.
  const HostError empty_metadata = read_error(runtime.register_agent("a", "p", {"chat"}, ""));
  EXPECT_EQ(empty_metadata.variant, 2);
  EXPECT_EQ(empty_metadata.message.rfind("invalid runtime definition: agent metadata is invalid: ", 0), 0u)
      << empty_metadata.message;
  EXPECT_GT(empty_metadata.message.size(),
            std::string_view("invalid runtime definition: agent metadata is invalid: ").size());
  // Any valid JSON value will do as metadata, not just an object. The loop also shows that
  // registering the same agent id again is accepted.
  for (const char* metadata : {"null", "42", "[]"}) {
    const Reply registered = runtime.register_agent("a", "p", {"chat"}, metadata);
    EXPECT_EQ(registered.code, 0) << metadata << ": " << read_error(registered).message;
  }
  EXPECT_EQ(read_error(runtime.register_agent("a", "nobody", {"chat"})).message, "provider nobody is not registered");
  EXPECT_EQ(read_error(runtime.register_agent("a", "p", {})).message,
            "invalid runtime definition: agent name and at least one capability are required");

  // Both ends are tested on each side: 0 and 900001 are refused, 1 and 900000 accepted.
  constexpr std::string_view kTimeout = "invalid runtime definition: endpoint timeout must be between 1 and 900000 ms";
  EXPECT_EQ(read_error(runtime.register_endpoint("e", "a", "chat", 0)).message, kTimeout);
  EXPECT_EQ(read_error(runtime.register_endpoint("e", "a", "chat", 900001)).message, kTimeout);
  EXPECT_EQ(runtime.register_endpoint("e", "a", "chat", 1).code, 0);
  EXPECT_EQ(runtime.register_endpoint("e", "a", "chat", 900000).code, 0);
  // The message names x, not the padded capital, so the capability is normalised before it is
  // compared with what the provider supports.
  EXPECT_EQ(read_error(runtime.register_endpoint("e2", "a", " X ")).message,
            "provider p does not support capability x");
  EXPECT_EQ(read_error(runtime.register_endpoint("e2", "nobody", "chat")).message, "agent nobody is not registered");
  // Registrations do not show as the active manifest.
  EXPECT_EQ(optional_text(runtime.call<ByteBuffer>("current_runtime_manifest")), std::nullopt);

  // The number tells whether something was removed: 0 for an unknown name, 1 for a registered one.
  EXPECT_EQ(runtime.call<std::int8_t>("unregister_agent", text("zzz")).number, 0u);
  EXPECT_EQ(runtime.call<std::int8_t>("unregister_agent", text("a")).number, 1u);
  // The endpoint is still there although its agent was removed just before; unregistering an agent
  // does not remove its endpoints.
  EXPECT_EQ(runtime.call<std::int8_t>("unregister_endpoint", text("e")).number, 1u);
  EXPECT_EQ(runtime.call<std::int8_t>("unregister_endpoint", text("e")).number, 0u);
  // The id's form is checked before the lookup, so a malformed id is an error and not merely a 0.
  EXPECT_EQ(read_error(runtime.call<std::int8_t>("unregister_agent", text("bad id"))).message,
            "invalid runtime definition: agent must be a portable identifier");
}

TEST(MobileEmbeddedRuntime, CapabilitiesAreTrimmedLowerCasedSortedAndUnique) {
  HostRuntime runtime = make_runtime();
  std::vector<std::string> seen;
  std::mutex mutex;
  // The callback may run on another thread, so it writes seen under the mutex, and the test takes
  // the same lock to read it.
  const std::uint64_t provider = HostProviders::add([&](const HostRequest& request, std::uint64_t) {
    std::lock_guard lock(mutex);
    seen = request.agent_capabilities;
    return HostAnswer::json("{}");
  });
  ASSERT_EQ(runtime.register_provider("p", provider).code, 0);
  // " Chat" and "chat" become one entry after trimming and lower-casing, so three inputs leave two
  // capabilities.
  ASSERT_EQ(runtime.register_agent("a", "p", {" Chat", "chat", "EMBEDDINGS"}).code, 0);
  ASSERT_EQ(runtime.register_endpoint("e", "a", "embeddings").code, 0);
  const Reply started = runtime.start_invoke("e", json_data("1"));
  ASSERT_EQ(started.code, 0) << read_error(started).message;
  // Waiting for the final result ensures the provider has been called before seen is read.
  EXPECT_EQ(runtime.wait_final(started.bytes).state, 3);
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen, (std::vector<std::string>{"chat", "embeddings"}));
}

}  // namespace embedded_runtime_test
}  // namespace wexo::testing
