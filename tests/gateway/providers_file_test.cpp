/*
 * Checks how the agent providers file is found, read and turned into resolved providers, and how
 * local addresses and ports are parsed. The fixture's tests write JSON text to a file in a
 * temporary folder, load it back and compare either the resolved entries or the exact error text.
 * Errors about the file as a whole start with its path, while errors about one entry name its key
 * or the rule it broke. The tests at the end need no files and call the address, URL and port
 * functions directly.
 */
#include "gateway/providers_file.hpp"

#include "common/platform/file_read.hpp"
#include "gateway/local_urls.hpp"
#include "gateway/providers_registry.hpp"
#include "gateway/server_address.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/hostile_files.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace wexo::gateway {
namespace providers_file_test {

namespace fs = std::filesystem;

// The members are protected because each TEST_F body is a class derived from this one. dir is
// declared before path, which is built from it.
class ProvidersFile : public ::testing::Test {
 protected:
  Result<std::vector<ResolvedAgentProvider>, std::string> load(const std::string& text) {
    // The stream is a temporary, so it is flushed and closed at the semicolon, before the loader
    // opens the file. Truncating drops the text of an earlier case in the same test.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return load_agent_providers(path);
  }
  // One provider entry with the given members added to a valid "openai-compatible" entry.
  Result<std::vector<ResolvedAgentProvider>, std::string> load_entry(const std::string& members) {
    // The members are pasted in right after the url, so they must start with a comma, as in
    // ,"key":"abc". The entry has no key of its own, and the caller has to supply one.
    return load(R"({"providers":[{"type":"openai-compatible","url":"http://127.0.0.1:8080/v1")" + members + "}]}");
  }

  wexo::testing::TempDir dir;
  fs::path path = dir.path() / "providers.json";
  wexo::testing::EnvGuard env;
};

TEST_F(ProvidersFile, AMissingRegistryIsCreatedEmptyAndLoadsEmpty) {
  auto created = ensure_providers_registry(dir.path() / "home");
  ASSERT_TRUE(created.has_value());
  std::ifstream in(*created);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{}\n");
  EXPECT_TRUE(load_agent_providers(*created).value().empty());
  // A file that does not exist loads as no providers and is not an error.
  EXPECT_TRUE(load_agent_providers(dir.path() / "none.json").value().empty());
  // Blank text is accepted too, although it is not valid JSON.
  for (const char* text : {"  \n\n ", "{}", R"({"providers":[]})"}) EXPECT_TRUE(load(text).value().empty()) << text;
}

TEST_F(ProvidersFile, KeyLengthsAndCharacters) {
  struct Case {
    std::string key;
    const char* error;
  };
  // The accepted lengths run from 3 to 128, and both ends are tested with the first length outside
  // them. A null error marks a key that has to load unchanged.
  const Case cases[] = {
      {"ab", "invalid agent provider key length"},
      {"abc", nullptr},
      {std::string(128, 'k'), nullptr},
      {std::string(129, 'k'), "invalid agent provider key length"},
      {"a b", "invalid agent provider key characters"},
      {"a/b", "invalid agent provider key characters"},
  };
  for (const Case& c : cases) {
    auto loaded = load_entry(R"(,"key":")" + c.key + "\"");
    if (c.error == nullptr) {
      ASSERT_TRUE(loaded.has_value()) << c.key << ": " << loaded.error();
      EXPECT_EQ(loaded->at(0).key, c.key);
    } else {
      ASSERT_FALSE(loaded.has_value()) << c.key;
      EXPECT_EQ(loaded.error(), c.error) << c.key;
    }
  }
}

TEST_F(ProvidersFile, IdIsTheSameMemberAsKey) {
  EXPECT_EQ(load_entry(R"(,"id":"local")").value().at(0).key, "local");
  // Both names fill one field, so giving both is a duplicate even when the values differ, and the
  // error names it key whichever was written.
  auto both = load_entry(R"(,"id":"local","key":"other")");
  ASSERT_FALSE(both.has_value());
  EXPECT_TRUE(both.error().starts_with(path.string() + " is not a valid agent providers file: duplicate field `key`"))
      << both.error();
}

TEST_F(ProvidersFile, UnknownMembersMakeTheFileInvalid) {
  // The first three texts each hold one unknown member: version at the top, model in an entry and
  // password inside auth. The fourth entry has no key, and the last text is not JSON. Each of them
  // fails the whole file; no entry is skipped to save the rest.
  for (const std::string text : {R"({"version":1})", R"({"providers":[{"key":"abc","type":"llama","model":"x"}]})",
                                 R"({"providers":[{"key":"abc","type":"llama","auth":{"password":"x"}}]})",
                                 R"({"providers":[{"type":"llama"}]})", "not json"}) {
    auto loaded = load(text);
    ASSERT_FALSE(loaded.has_value()) << text;
    EXPECT_TRUE(loaded.error().starts_with(path.string() + " is not a valid agent providers file: ")) << loaded.error();
  }
}

TEST_F(ProvidersFile, EntriesAreCheckedAndResolvedInOrder) {
  // The key of the first entry is too short, but the entry is disabled, so it is dropped without
  // being checked. The other two share the key local and both are kept, in file order: a repeated
  // key is not refused here.
  auto loaded = load(R"({"providers":[
      {"key":"x","type":"llama","enabled":false},
      {"key":"local","name":"  Local  ","type":"LLAMA"},
      {"key":"local","type":"openai-compatible","url":"  http://127.0.0.1:8080/v1 ","auth":{"token":"  secret  "},
       "config":{"chatModel":"qwen"}}]})");
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  ASSERT_EQ(loaded->size(), 2u);
  // The type is lower-cased and the name trimmed. What the entry leaves out becomes an empty url,
  // no token and an empty config object.
  EXPECT_EQ(loaded->at(0), (ResolvedAgentProvider{"local", "llama", "", "Local", std::nullopt, Json::object()}));
  EXPECT_EQ(loaded->at(1), (ResolvedAgentProvider{"local", "openai-compatible", "http://127.0.0.1:8080/v1",
                                                  std::nullopt, "secret", Json::object({{"chatModel", "qwen"}})}));

  // The key that passed unnoticed in the disabled entry above is an error once the entry is
  // enabled.
  EXPECT_EQ(load(R"({"providers":[{"key":"x","type":"llama"}]})").error(), "invalid agent provider key length");
  // A url of spaces counts as missing, which this type does not allow, while the llama entry above
  // loaded without one.
  EXPECT_EQ(load(R"({"providers":[{"key":"abc","type":"openai-compatible","url":"   "}]})").error(),
            "agent provider abc url is required");
  // A config that is present has to be an object; even null is refused and not treated as left
  // out.
  for (const char* config : {"null", "[]", "\"x\""}) {
    EXPECT_EQ(load_entry(R"(,"key":"abc","config":)" + std::string(config)).error(),
              "agent provider abc config must be an object")
        << config;
  }
}

TEST_F(ProvidersFile, Credentials) {
  env.set("WEXO_TEST_PROVIDER_TOKEN", "  from-env  ");
  env.set("WEXO_TEST_BLANK_TOKEN", "   ");
  // Removes the variable, so that a value inherited from the surrounding environment cannot change
  // the result.
  env.set("WEXO_TEST_UNSET_TOKEN", std::nullopt);
  struct Case {
    std::string auth;
    std::optional<std::string> token;
    std::string error;
  };
  // An empty token counts as not given, so the tokenEnv beside it is used; a real token with a
  // tokenEnv is a conflict. A variable that is unset and one that is blank have separate errors.
  // Tokens may hold 4096 characters but not 4097, and no control characters: the tab is one, and
  // the bytes c2 85 are the UTF-8 form of another, U+0085. That literal is split in two because
  // the b would otherwise be read as a further hex digit of the escape.
  const std::vector<Case> cases = {
      {R"({})", std::nullopt, ""},
      {R"({"token":"  t  "})", "t", ""},
      {R"({"token":"","tokenEnv":"WEXO_TEST_PROVIDER_TOKEN"})", "from-env", ""},
      {R"({"token":"t","tokenEnv":"WEXO_TEST_PROVIDER_TOKEN"})", std::nullopt,
       "agent provider abc auth cannot set both token and tokenEnv"},
      {R"({"tokenEnv":"1TOKEN"})", std::nullopt,
       "agent provider abc auth.tokenEnv must be an environment variable name"},
      {R"({"tokenEnv":"WEXO_TEST_UNSET_TOKEN"})", std::nullopt,
       "agent provider abc auth.tokenEnv WEXO_TEST_UNSET_TOKEN is not set"},
      {R"({"tokenEnv":"WEXO_TEST_BLANK_TOKEN"})", std::nullopt,
       "agent provider abc auth.tokenEnv WEXO_TEST_BLANK_TOKEN is empty"},
      {R"({"token":")" + std::string(4096, 't') + "\"}", std::string(4096, 't'), ""},
      {R"({"token":")" + std::string(4097, 't') + "\"}", std::nullopt,
       "agent provider abc token contains invalid characters"},
      {R"({"token":"a\tb"})", std::nullopt, "agent provider abc token contains invalid characters"},
      {"{\"token\":\"a\xc2\x85"
       "b\"}",
       std::nullopt, "agent provider abc token contains invalid characters"},
  };
  for (const Case& c : cases) {
    // Each auth text is a complete JSON object, and load_entry adds the braces that close the
    // entry and the file.
    auto loaded = load_entry(R"(,"key":"abc","auth":)" + c.auth);
    if (c.error.empty()) {
      // Only the first 60 characters are printed, which keeps the tokens of 4096 characters out of
      // the failure messages.
      ASSERT_TRUE(loaded.has_value()) << c.auth.substr(0, 60) << ": " << loaded.error();
      EXPECT_EQ(loaded->at(0).token, c.token) << c.auth.substr(0, 60);
    } else {
      ASSERT_FALSE(loaded.has_value()) << c.auth.substr(0, 60);
      EXPECT_EQ(loaded.error(), c.error) << c.auth.substr(0, 60);
    }
  }
}

TEST_F(ProvidersFile, OnlyARegularFileWithinTheLimitIsRead) {
  for (const wexo::testing::HostileCase& c : wexo::testing::hostile_cases()) {
    // The previous case may have left something other than a plain file at this path, so whatever
    // is there is removed first.
    fs::remove_all(path);
    // The filler is a space, so the file at the limit is blank text, which loads as no providers.
    wexo::testing::make_hostile_file(path, c.kind, kMaxSettingsFileBytes, ' ');
    auto loaded = load_agent_providers(path);
    if (c.kind == wexo::testing::HostileKind::at_limit) {
      ASSERT_TRUE(loaded.has_value()) << loaded.error();  // white space only: no providers
      EXPECT_TRUE(loaded->empty());
      continue;
    }
    ASSERT_FALSE(loaded.has_value()) << c.name;
    // Exactly 16777216 bytes, or 16 MiB, are still read. Beyond that the error gives the limit,
    // and each remaining kind is refused for not being a regular file.
    const std::string reason =
        c.kind == wexo::testing::HostileKind::over_limit ? "larger than 16777216 bytes" : "not a regular file";
    EXPECT_EQ(loaded.error(), path.string() + " could not be read: " + reason) << c.name;
  }
}

TEST_F(ProvidersFile, ExistingRegistryPath) {
  // The path comes back only when the file exists; asking for it does not create one.
  EXPECT_EQ(existing_providers_registry_path(dir.path()), std::nullopt);
  std::ofstream(path) << "{}";
  EXPECT_EQ(existing_providers_registry_path(dir.path()), path);
}

TEST(ComponentAddress, LocalhostIsLoopbackWithoutALookUp) {
  auto address = parse_component_address("http://localhost:6790");
  ASSERT_TRUE(address.has_value()) << address.error();
  // The address is a variant, and a null pointer here would mean that localhost was not turned
  // into a socket address.
  const auto* local = std::get_if<SocketAddress>(&*address);
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->to_string(), "127.0.0.1:6790");
}

TEST(LocalUrls, LoopbackUrls) {
  EXPECT_TRUE(is_loopback_url("http://LOCALHOST:1234"));
  EXPECT_TRUE(is_loopback_url("  http://127.5.0.1/v1  "));
  EXPECT_TRUE(is_loopback_url("http://[::1]:8080"));
  EXPECT_FALSE(is_loopback_url("not a url"));
  EXPECT_FALSE(is_loopback_url("http://10.0.0.1"));
  EXPECT_FALSE(is_loopback_url("http://box.example"));
}

TEST(LocalUrls, PortNumbers) {
  // A leading plus and leading zeros are allowed, so both texts give 80. Port 0 is accepted as
  // well.
  for (const char* text : {"+80", "0080"}) EXPECT_EQ(parse_port_number(text).value(), 80) << text;
  EXPECT_EQ(parse_port_number("65535").value(), 65535);
  EXPECT_EQ(parse_port_number("0").value(), 0);
  // The reason is the number reader's, not the text echoed back.
  const std::pair<const char*, const char*> refused[] = {
      {"65536", "number too large to fit in target type"},
      {"99999999999", "number too large to fit in target type"},
      {"-1", "invalid digit found in string"},
      {"+", "invalid digit found in string"},
      {"8a", "invalid digit found in string"},
      {"", "cannot parse integer from empty string"},
  };
  for (const auto& [text, reason] : refused) {
    ASSERT_FALSE(parse_port_number(text).has_value()) << text;
    EXPECT_EQ(parse_port_number(text).error(), std::string("invalid OpenClaw Gateway port: ") + reason) << text;
  }
}

}  // namespace providers_file_test
}  // namespace wexo::gateway
