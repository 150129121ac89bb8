/*
 * Covers the rules that apply once a configuration has been read. validate_runtime_config is run
 * on configurations built in code and on ones parsed from text; hosts_server decides from the
 * server address and the deployment mode whether this machine runs the server; resolve_credential
 * picks an extension's secret from an inline value or a file. Host names go through a fixed table,
 * and the credential tests write their files to a temporary directory of their own.
 */
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "cli/config/runtime_config.hpp"
#include "cli/config/toml_document.hpp"
#include "cli/config/validate.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/table_resolver.hpp"

namespace wexo::cli {
namespace config_validate_test {

using wexo::testing::table_resolver;

// One name leads to loopback and the other to a private network address. The http rule turns on
// this difference: a LAN host still counts as remote.
const HostResolver kResolver = table_resolver({{"gateway-box", {"127.0.0.1"}}, {"lan-box", {"192.168.1.4"}}});

// Sets the address alone; tests add further fields to the returned value.
ServerRuntimeConfig server_at(std::string address) { return ServerRuntimeConfig{.address = std::move(address)}; }

// Either side may be left out, which the rules about missing tables need.
RuntimeConfig config_of(std::optional<ServerRuntimeConfig> server, std::optional<std::string> gateway) {
  RuntimeConfig config;
  config.server = std::move(server);
  if (gateway) config.gateway = GatewayRuntimeConfig{*gateway};
  return config;
}

TEST(RuntimeConfigValidate, Table) {
  // The address is remote but uses https, so it passes its own check and only the deployment id
  // and the authority decide the outcome.
  auto with_deployment = [](std::optional<std::string> id, std::optional<std::string> authority) {
    ServerRuntimeConfig server = server_at("https://203.0.113.10");
    server.deployment_id = std::move(id);
    if (authority) server.authority = AccessTokenAuthorityConfig{*authority};
    return server;
  };
  // The empty database_url still counts as set, so together with the file it is refused. The rule
  // looks at presence, not content.
  ServerRuntimeConfig both_databases = server_at("http://127.0.0.1:6790");
  both_databases.database_url = "";
  both_databases.database_url_file = "db-url.txt";

  struct Case {
    std::string label;
    RuntimeConfig config;
    std::string error;  // empty: passes
  };
  const std::string kAuthority = "https://auth.example.com/token";
  // The deployment id may be at most 128 characters: dep_ plus 124 letters passes, dep_ plus 125
  // does not. Three characters after the prefix are too few, eight are enough, and a second
  // underscore right after the prefix is refused. Plain http is accepted for an authority on
  // loopback only. A bare "?" at the end of an address already counts as a query. When both
  // addresses are bad, the server's is reported.
  const std::vector<Case> cases = {
      {"default", RuntimeConfig::default_config(), ""},
      {"empty", RuntimeConfig{},
       "Wexo runtime configuration /home/u/.wexo/config.toml must configure server, gateway, or both"},
      {"gateway only", config_of(std::nullopt, "http://127.0.0.1:6790"),
       "an Agent Gateway requires a configured Wexo Server"},
      {"server only", config_of(server_at("http://127.0.0.1:6790"), std::nullopt), ""},
      {"both database settings", config_of(both_databases, std::nullopt),
       "server configuration can set database_url or database_url_file, not both"},
      {"deployment id without authority", config_of(with_deployment("dep_abcdefgh", std::nullopt), std::nullopt),
       "server deployment_id and authority must be configured together"},
      {"authority without deployment id", config_of(with_deployment(std::nullopt, kAuthority), std::nullopt),
       "server deployment_id and authority must be configured together"},
      {"dep_abc", config_of(with_deployment("dep_abc", kAuthority), std::nullopt), "server deployment_id is invalid"},
      {"dep_abcdefgh", config_of(with_deployment("dep_abcdefgh", kAuthority), std::nullopt), ""},
      {"spaced dep_abcdefgh", config_of(with_deployment("  dep_abcdefgh \n", kAuthority), std::nullopt), ""},
      {"dep__abcdefgh", config_of(with_deployment("dep__abcdefgh", kAuthority), std::nullopt),
       "server deployment_id is invalid"},
      {"dep_ 128 chars", config_of(with_deployment("dep_" + std::string(124, 'a'), kAuthority), std::nullopt), ""},
      {"dep_ 129 chars", config_of(with_deployment("dep_" + std::string(125, 'a'), kAuthority), std::nullopt),
       "server deployment_id is invalid"},
      {"dep_ with dot", config_of(with_deployment("dep_abc.defgh", kAuthority), std::nullopt),
       "server deployment_id is invalid"},
      {"authority over http", config_of(with_deployment("dep_abcdefgh", "http://auth.example.com"), std::nullopt),
       "server authority URL must use HTTPS, except on loopback"},
      {"authority on loopback",
       config_of(with_deployment("dep_abcdefgh", " http://127.0.0.1:9000/token "), std::nullopt), ""},
      {"remote http server", config_of(server_at("http://203.0.113.10:6790"), std::nullopt),
       "server.address is invalid: Remote Wexo Server addresses must use https so agent gateway "
       "credentials are encrypted"},
      {"remote https server", config_of(server_at("https://203.0.113.10:6790"), std::nullopt), ""},
      {"server with query", config_of(server_at("https://h/?"), std::nullopt),
       "server.address is invalid: Wexo Server address must not include credentials, a query, or a fragment"},
      {"single label to loopback", config_of(server_at("http://gateway-box:6790"), std::nullopt), ""},
      {"single label to LAN", config_of(server_at("http://lan-box:6790"), std::nullopt),
       "server.address is invalid: Remote Wexo Server addresses must use https so agent gateway "
       "credentials are encrypted"},
      {"bad gateway address", config_of(server_at("http://127.0.0.1:6790"), "127.0.0.1:6790"),
       "gateway.address is invalid: Wexo Server address must be a valid HTTP or HTTPS URL"},
      {"server error first", config_of(server_at("ftp://x/"), "nope"),
       "server.address is invalid: Wexo Server address must use http or https"},
  };
  for (const Case& c : cases) {
    // The path serves only to name the file in the message about an empty configuration.
    const auto result = validate_runtime_config("/home/u/.wexo/config.toml", c.config, kResolver);
    if (c.error.empty()) {
      ASSERT_TRUE(result.has_value()) << c.label << ": " << result.error();
      // The accepted configuration comes back unchanged. The id "  dep_abcdefgh \n" passes because
      // blanks are ignored for the check, but the caller still receives it with its blanks.
      EXPECT_EQ(*result, c.config) << c.label;
    } else {
      ASSERT_FALSE(result.has_value()) << c.label;
      EXPECT_EQ(result.error(), c.error) << c.label;
    }
  }
}

// Runs the full chain from text to verdict, so that a value the reader altered or dropped would
// change the outcome. The different file path shows that the message uses the path it is given.
TEST(RuntimeConfigValidate, DocumentsReadFromText) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "Wexo runtime configuration /etc/wexo/edge.toml must configure server, gateway, or both"},
      {"[gateway]\naddress = \"http://127.0.0.1:6790\"\n", "an Agent Gateway requires a configured Wexo Server"},
      {"[server]\naddress = \"http://127.0.0.1:6790\"\n[gateway]\naddress = \"http://127.0.0.1:6790\"\n", ""},
      {"[server]\naddress = \"http://203.0.113.10:6790\"\n",
       "server.address is invalid: Remote Wexo Server addresses must use https so agent gateway "
       "credentials are encrypted"},
      {"[server]\naddress = \"https://203.0.113.10\"\ndeployment_id = \"dep_abc\"\n"
       "[server.authority]\nurl = \"https://auth.example.com\"\n",
       "server deployment_id is invalid"},
      {"[server]\naddress = \"https://203.0.113.10\"\ndeployment_id = \"dep_abcdefgh\"\n"
       "[server.authority]\nurl = \"https://auth.example.com\"\n",
       ""},
      {"[server]\naddress = \"https://203.0.113.10\"\ndeployment_id = \"dep_abcdefgh\"\n",
       "server deployment_id and authority must be configured together"},
  };
  for (const auto& [text, error] : cases) {
    const auto document = parse_toml_document(text);
    // Syntax and structure must be sound in every case here; only the last step is allowed to
    // refuse.
    ASSERT_TRUE(document.has_value()) << document.error();
    auto config = RuntimeConfig::from_toml_table(*document);
    ASSERT_TRUE(config.has_value()) << config.error().detail();
    const auto result = validate_runtime_config("/etc/wexo/edge.toml", *config, kResolver);
    if (error.empty()) {
      EXPECT_TRUE(result.has_value()) << text << ": " << result.error();
    } else {
      ASSERT_FALSE(result.has_value()) << text;
      EXPECT_EQ(result.error(), error) << text;
    }
  }
}

// A loopback address means the server is hosted here, whatever the mode says. For a remote or
// missing server, only the mode self-hosted gives true.
TEST(RuntimeConfigHostsServer, Table) {
  struct Case {
    std::optional<std::string> server_address;
    std::optional<std::string> mode;
    // Three outcomes are needed, because false is a valid answer and not an error.
    std::optional<bool> expected;  // none: the error
    std::string error;
  };
  const std::string kBadMode = "WEXO_DEPLOYMENT_MODE must be local or self-hosted, got Self-Hosted";
  // The mode is trimmed, blank counts as unset, and case matters. With a loopback server it is not
  // even checked, so "anything at all" passes there, while the same kind of text with a remote
  // server is an error. The message quotes the trimmed form, so " cloud " is reported as cloud. A
  // remote http address fails even with a valid mode.
  const std::vector<Case> cases = {
      {"https://203.0.113.10", "self-hosted", true, ""},
      {"https://203.0.113.10", " self-hosted ", true, ""},
      {"https://203.0.113.10", std::nullopt, false, ""},
      {"https://203.0.113.10", "", false, ""},
      {"https://203.0.113.10", "  ", false, ""},
      {"https://203.0.113.10", "local", false, ""},
      {"https://203.0.113.10", "Self-Hosted", std::nullopt, kBadMode},
      {"https://203.0.113.10", " cloud ", std::nullopt, "WEXO_DEPLOYMENT_MODE must be local or self-hosted, got cloud"},
      {"http://127.0.0.1:6790", std::nullopt, true, ""},
      {"http://127.0.0.1:6790", "local", true, ""},
      {"http://127.0.0.1:6790", "Self-Hosted", true, ""},
      {"http://127.0.0.1:6790", "anything at all", true, ""},
      {"http://localhost:6790", std::nullopt, true, ""},
      {"http://gateway-box:6790", std::nullopt, true, ""},
      {"https://wexo.example.com", std::nullopt, false, ""},
      {"http://203.0.113.10:6790", "self-hosted", std::nullopt,
       "server.address is invalid: Remote Wexo Server addresses must use https so agent gateway "
       "credentials are encrypted"},
      {std::nullopt, "self-hosted", true, ""},
      {std::nullopt, std::nullopt, false, ""},
      {std::nullopt, "Self-Hosted", std::nullopt, kBadMode},
  };
  for (const Case& c : cases) {
    RuntimeConfig config;
    if (c.server_address) config.server = server_at(*c.server_address);
    const auto result = hosts_server(config, c.mode, kResolver);
    const std::string label = c.server_address.value_or("(no server)") + " / " + c.mode.value_or("(unset)");
    // Tests whether an answer is expected, not what it is, so an expected false takes this branch
    // too. The value itself is compared below.
    if (c.expected) {
      ASSERT_TRUE(result.has_value()) << label << ": " << result.error();
      EXPECT_EQ(*result, *c.expected) << label;
    } else {
      ASSERT_FALSE(result.has_value()) << label;
      EXPECT_EQ(result.error(), c.error) << label;
    }
  }
}

// This form of hosts_server takes the mode from the environment. The answer follows each change of
// the variable, so it must be read anew at every call and not cached.
TEST(RuntimeConfigHostsServer, ReadsTheDeploymentModeVariable) {
  wexo::testing::EnvGuard env;
  RuntimeConfig config;
  // A numeric address, since no resolver is passed in here and a name might lead to a real lookup.
  config.server = server_at("https://203.0.113.10");
  env.set("WEXO_DEPLOYMENT_MODE", " self-hosted ");
  EXPECT_EQ(config.hosts_server().value(), true);
  env.set("WEXO_DEPLOYMENT_MODE", "Self-Hosted");
  EXPECT_EQ(config.hosts_server().error(), "WEXO_DEPLOYMENT_MODE must be local or self-hosted, got Self-Hosted");
  // Clearing the variable must act like a blank mode: a remote server is then not hosted here.
  env.set("WEXO_DEPLOYMENT_MODE", std::nullopt);
  EXPECT_EQ(config.hosts_server().value(), false);
  // The bad mode that failed above is now ignored, because the server is on loopback.
  config.server = server_at("http://127.0.0.1:6790");
  env.set("WEXO_DEPLOYMENT_MODE", "Self-Hosted");
  EXPECT_EQ(config.hosts_server().value(), true);
}

// Gives each test a fresh directory for credential files and removes it afterwards.
class ResolveCredential : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep runs that happen at the same time from sharing or
    // deleting each other's files.
    dir_ = std::filesystem::temp_directory_path() / ("wexo-credential-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  // Runs even after a failed ASSERT in the test body, so files do not pile up.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void write(const std::string& name, const std::string& content) {
    // The temporary stream closes at the end of the statement, so the content is on file before
    // the test reads it. Binary mode keeps line breaks as given.
    std::ofstream(dir_ / name, std::ios::binary) << content;
  }
  // Also passed to resolve_credential as the base for relative file names.
  std::filesystem::path dir_;
};

TEST_F(ResolveCredential, Table) {
  // The blank line and spaces around the secret must be stripped, leaving secret-1.
  write("token.txt", "\n  secret-1 \n");
  // Nothing is left of this file after trimming, which must be an error and not an empty
  // credential.
  write("blank.txt", "\n");
  struct Case {
    std::optional<std::string> credential;
    std::optional<std::filesystem::path> file;
    std::string expected;  // the credential, or the error
    // Needed as a flag of its own, because an empty expected text is a valid success here and
    // cannot mark a case as passing.
    bool ok;
  };
  // An inline credential is returned exactly as written, blanks included, and an empty one counts
  // as set; only file content is trimmed. A relative name is joined to the base directory, while
  // an absolute path is used as it is. Errors show the joined path, and the reason for the missing
  // file is the system's own text.
  const std::vector<Case> cases = {
      {" inline with spaces ", std::nullopt, " inline with spaces ", true},
      {"", std::nullopt, "", true},
      {std::nullopt, "token.txt", "secret-1", true},
      {std::nullopt, dir_ / "token.txt", "secret-1", true},
      {"x", "token.txt", "runtime extension can set credential or credential_file, not both", false},
      {std::nullopt, std::nullopt, "runtime extension must set credential or credential_file", false},
      {std::nullopt, "blank.txt", "runtime extension credential_file " + (dir_ / "blank.txt").string() + " is empty",
       false},
      {std::nullopt, "missing.txt",
       "runtime extension credential_file " + (dir_ / "missing.txt").string() +
           " could not be read: No such file or directory",
       false},
  };
  for (const Case& c : cases) {
    // No m.json is created, so resolving a credential must not depend on the manifest being there.
    const RuntimeExtensionConfig extension{
        .manifest = "m.json", .base_url = "https://x", .credential = c.credential, .credential_file = c.file};
    const auto result = extension.resolve_credential(dir_);
    if (c.ok) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(*result, c.expected);
    } else {
      ASSERT_FALSE(result.has_value()) << c.expected;
      EXPECT_EQ(result.error(), c.expected);
    }
  }
}

}  // namespace config_validate_test
}  // namespace wexo::cli
