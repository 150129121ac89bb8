// ServerConfig built from the environment: defaults, text and file settings, secrets, integers,
// the access-token authority and the public Dashboard URL.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/platform/local_secret.hpp"
#include "server/settings/authority_settings.hpp"
#include "server/settings/server_config.hpp"
#include "tests/support/server_settings_env.hpp"
#include "tests/support/temp_home.hpp"

namespace wexo::server {
namespace server_config_env_test {

using wexo::testing::file_mode;
using wexo::testing::table_env;
using wexo::testing::TempHome;

// Passes in-memory tables of settings through ServerConfig::from_lookup and compares the resulting
// fields or the exact error text; the last two tests call the authority and Dashboard validators
// directly. Tests that build a config create a TempHome first, because a local deployment without
// supplied secrets writes generated ones below home.wexo(), and the default database path lies
// there too. Tables for a self-hosted deployment start from kSelfHosted and change single entries
// through self_hosted_with. Error texts are compared whole, so rewording a message in the settings
// code means changing it here as well.
const std::string kKey16 = "0123456789abcdef";
const std::string kKeyA = "admin-key-0123456789";
// Enough for a self-hosted config to be accepted with no generated secret. The four secrets are 20
// or 21 bytes long, inside the 16-512 limit, so a case that changes one entry is judged on that
// entry alone.
const std::map<std::string, std::string> kSelfHosted = {{"WEXO_DEPLOYMENT_MODE", "self-hosted"},
                                                        {"WEXO_ADMIN_KEY", "admin-key-0123456789"},
                                                        {"WEXO_AGENT_GATEWAY_BOOTSTRAP_TOKEN", "bootstrap-0123456789"},
                                                        {"WEXO_API_KEY_PEPPER", "pepper-0123456789abc"},
                                                        {"WEXO_PROVIDER_SECRET_KEY", "provider-0123456789ab"}};

// Works on a copy, so kSelfHosted stays the same for the other cases. An entry in extra replaces
// the one of the same name and cannot remove it: a pepper of " " is still present in the table,
// which tests that a blank secret counts as missing.
std::map<std::string, std::string> self_hosted_with(std::map<std::string, std::string> extra) {
  std::map<std::string, std::string> table = kSelfHosted;
  for (auto& [name, value] : extra) table[name] = value;
  return table;
}

// Returns a marker instead of an empty text on success, so a case that is accepted by mistake
// shows up as "<ok>" against the expected message.
std::string error_of(const std::map<std::string, std::string>& table) {
  auto config = ServerConfig::from_lookup(table_env(table));
  return config ? std::string("<ok>") : config.error();
}

TEST(ServerConfigFromEnv, EmptyEnvironmentGivesLocalDefaults) {
  TempHome home;
  auto config = ServerConfig::from_lookup(table_env({}));
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(config->deployment_mode, DeploymentMode::local);
  EXPECT_EQ(config->listen_address.to_string(), "127.0.0.1:6790");
  EXPECT_EQ(config->request_timeout, std::chrono::milliseconds(30000));
  EXPECT_EQ(config->heartbeat_interval, std::chrono::milliseconds(15000));
  // The table is empty, yet the database and home paths must follow the temporary home. They do
  // not depend on an entry in the table.
  EXPECT_EQ(config->database_url, "sqlite://" + (home.wexo() / "wexo.sqlite").string());
  EXPECT_EQ(config->home_dir, home.wexo());
  EXPECT_EQ(config->version, "0.1.12");
  EXPECT_EQ(config->agent_gateway_queue_capacity, 256u);
  EXPECT_EQ(config->database_max_connections, 10u);
  EXPECT_EQ(config->guest_capacity, 10000u);
  // 604800 seconds is 7 days.
  EXPECT_EQ(config->guest_ttl, std::chrono::seconds(604800));
  EXPECT_FALSE(config->access_token_authority);
  // The flag is checked apart from the optional value because they are two fields that have to
  // agree: both unset here, both set in AcceptedValues.
  EXPECT_FALSE(config->access_token_authority_configured);
  EXPECT_FALSE(config->providers_registry_path);
  EXPECT_FALSE(config->server_address);
  EXPECT_FALSE(config->dashboard_address);
  EXPECT_FALSE(config->generated_tls);
}

TEST(ServerConfigFromEnv, LocalSecretsAreGeneratedOnceAndShared) {
  TempHome home;
  auto first = ServerConfig::from_lookup(table_env({}));
  ASSERT_TRUE(first.has_value()) << first.error();
  const std::filesystem::path folder = home.wexo() / kLocalSecretsFolder;
  EXPECT_EQ(file_mode(folder), 0700u);
  const std::vector<std::pair<std::string_view, std::string>> secrets = {
      {kLocalAdminKeySecret, first->admin_key},
      {kLocalBootstrapTokenSecret, first->agent_gateway_bootstrap_token},
      {kLocalApiKeyPepperSecret, first->api_key_pepper},
      {kLocalProviderSecretKeySecret, first->provider_secret_key}};
  for (const auto& [name, value] : secrets) {
    EXPECT_EQ(file_mode(folder / name), 0600u) << name;
    // The file holds the secret plus one newline, so 40 characters give 41 bytes. The newline must
    // not reach the config value, or keys typed or sent without it would no longer match.
    EXPECT_EQ(wexo::testing::read_file_bytes(folder / name), value + "\n") << name;
    EXPECT_EQ(value.size(), 40u) << name;
  }
  EXPECT_NE(first->admin_key, first->api_key_pepper);

  // A second load in the same home has to read the files back. Were the secrets generated anew, a
  // restart would change the admin key and the pepper under existing data.
  auto second = ServerConfig::from_lookup(table_env({}));
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(second->admin_key, first->admin_key);
  EXPECT_EQ(second->agent_gateway_bootstrap_token, first->agent_gateway_bootstrap_token);
  EXPECT_EQ(second->api_key_pepper, first->api_key_pepper);
  EXPECT_EQ(second->provider_secret_key, first->provider_secret_key);

  // Sources are chosen per setting: the supplied admin key wins over its stored file, while the
  // pepper, absent from the table, still comes from the first run.
  auto explicit_key = ServerConfig::from_lookup(table_env({{"WEXO_ADMIN_KEY", kKeyA}}));
  ASSERT_TRUE(explicit_key.has_value()) << explicit_key.error();
  EXPECT_EQ(explicit_key->admin_key, kKeyA);
  EXPECT_EQ(explicit_key->api_key_pepper, first->api_key_pepper);
}

TEST(ServerConfigFromEnv, SelfHostedTakesTheSuppliedSecrets) {
  TempHome home;
  auto config = ServerConfig::from_lookup(table_env(kSelfHosted));
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(config->deployment_mode, DeploymentMode::self_hosted);
  EXPECT_EQ(config->admin_key, "admin-key-0123456789");
  EXPECT_EQ(config->provider_secret_key, "provider-0123456789ab");
  // A self-hosted deployment must not fall back to generated secrets, so even the folder for them
  // may not appear.
  EXPECT_FALSE(std::filesystem::exists(home.wexo() / kLocalSecretsFolder));
}

TEST(ServerConfigFromEnv, ErrorTable) {
  TempHome home;
  struct Case {
    std::map<std::string, std::string> env;
    std::string error;
  };
  // The tab is the eighth of 16 bytes. The length is just enough, which leaves the unprintable
  // character as the reason for the refusal.
  const std::string tab_key = "0123456\t89abcdef";
  const std::string three_bytes = "\xE2\x82\xAC";  // one character, three bytes
  std::string key_171;
  // 171 characters of three bytes make 513 bytes, one over the limit of 512. The case shows that
  // the limit counts bytes although the message speaks of characters.
  for (int i = 0; i < 171; ++i) key_171 += three_bytes;
  // Range cases sit one step outside a bound, such as 499 and 120001 for 500 to 120000. A minus
  // sign, or 20 digits that overflow, is reported as "must be an integer" and not as out of range.
  // Keys are trimmed before they are measured: 15 characters between spaces stay too short. The
  // key with bytes C2 85 is split into two literals because the hex escape would otherwise swallow
  // the digits after it. With several secrets absent, the admin key is the one named.
  const std::vector<Case> cases = {
      {{{"WEXO_DEPLOYMENT_MODE", "Local"}}, "WEXO_DEPLOYMENT_MODE must be local or self-hosted, got Local"},
      {{{"WEXO_DEPLOYMENT_MODE", " weird "}}, "WEXO_DEPLOYMENT_MODE must be local or self-hosted, got weird"},
      {{{"WEXO_DEPLOYMENT_MODE", "self-hosted"}}, "WEXO_ADMIN_KEY is required for self-hosted deployments"},
      {self_hosted_with({{"WEXO_API_KEY_PEPPER", " "}}), "WEXO_API_KEY_PEPPER is required for self-hosted deployments"},
      {{{"WEXO_ADMIN_KEY", "0123456789abcde"}}, "WEXO_ADMIN_KEY must contain 16-512 printable characters"},
      {{{"WEXO_ADMIN_KEY", tab_key}}, "WEXO_ADMIN_KEY must contain 16-512 printable characters"},
      {{{"WEXO_ADMIN_KEY", "  0123456789abcde  "}}, "WEXO_ADMIN_KEY must contain 16-512 printable characters"},
      {{{"WEXO_ADMIN_KEY", key_171}}, "WEXO_ADMIN_KEY must contain 16-512 printable characters"},
      {{{"WEXO_ADMIN_KEY",
         "01234567\xC2\x85"
         "89abcdef"}},
       "WEXO_ADMIN_KEY must contain 16-512 printable characters"},
      {{{"WEXO_REQUEST_TIMEOUT_MS", ""}}, "WEXO_REQUEST_TIMEOUT_MS must be an integer"},
      {{{"WEXO_REQUEST_TIMEOUT_MS", "499"}}, "WEXO_REQUEST_TIMEOUT_MS must be between 500 and 120000"},
      {{{"WEXO_REQUEST_TIMEOUT_MS", "120001"}}, "WEXO_REQUEST_TIMEOUT_MS must be between 500 and 120000"},
      {{{"WEXO_REQUEST_TIMEOUT_MS", "-600"}}, "WEXO_REQUEST_TIMEOUT_MS must be an integer"},
      {{{"WEXO_REQUEST_TIMEOUT_MS", "+-600"}}, "WEXO_REQUEST_TIMEOUT_MS must be an integer"},
      {{{"WEXO_REQUEST_TIMEOUT_MS", "6 00"}}, "WEXO_REQUEST_TIMEOUT_MS must be an integer"},
      {{{"WEXO_DATABASE_MAX_CONNECTIONS", "99999999999999999999"}}, "WEXO_DATABASE_MAX_CONNECTIONS must be an integer"},
      {{{"WEXO_DATABASE_MAX_CONNECTIONS", "0"}}, "WEXO_DATABASE_MAX_CONNECTIONS must be between 1 and 100"},
      {{{"WEXO_HEARTBEAT_INTERVAL_MS", "999"}}, "WEXO_HEARTBEAT_INTERVAL_MS must be between 1000 and 60000"},
      {{{"WEXO_AGENT_GATEWAY_QUEUE_CAPACITY", "4097"}}, "WEXO_AGENT_GATEWAY_QUEUE_CAPACITY must be between 8 and 4096"},
      {{{"WEXO_MAX_CONNECTIONS", "15"}}, "WEXO_MAX_CONNECTIONS must be between 16 and 1000000"},
      {{{"WEXO_REQUEST_BODY_BUDGET_MB", "65537"}}, "WEXO_REQUEST_BODY_BUDGET_MB must be between 32 and 65536"},
      {{{"WEXO_DEPLOYMENT_ID", "dep_abcdefgh"}},
       "WEXO_ACCESS_TOKEN_AUTHORITY_URL and WEXO_DEPLOYMENT_ID must be configured together"},
      {{{"WEXO_ACCESS_TOKEN_AUTHORITY_URL", "https://auth.example.com"}},
       "WEXO_ACCESS_TOKEN_AUTHORITY_URL and WEXO_DEPLOYMENT_ID must be configured together"},
      {{{"WEXO_ACCESS_TOKEN_AUTHORITY_URL", "http://auth.example.com"}, {"WEXO_DEPLOYMENT_ID", "dep_abcdefgh"}},
       "access-token authority URL must use HTTPS, except on loopback"},
      {{{"WEXO_ACCESS_TOKEN_AUTHORITY_URL", "https://auth.example.com"}, {"WEXO_DEPLOYMENT_ID", "dep_abcdefg"}},
       "WEXO_DEPLOYMENT_ID must start with dep_ and contain 12-128 ASCII letters, numbers, underscores, or hyphens"},
      {{{"WEXO_PUBLIC_DASHBOARD_URL", "http://dash.example.com"}},
       "public Dashboard URL must be an HTTPS origin without credentials, a path, query, or fragment"},
      {{{"WEXO_ALLOW_PRIVATE_PROVIDER_ADDRESSES", "yes"}},
       "WEXO_ALLOW_PRIVATE_PROVIDER_ADDRESSES must be true or false"},
      {{{"WEXO_ADMIN_KEY_FILE", "/nonexistent/admin"}},
       "WEXO_ADMIN_KEY_FILE could not be read: No such file or directory"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.env), c.error) << c.error;
}

TEST(ServerConfigFromEnv, PrivateProviderAddressesDefaultByMode) {
  TempHome home;
  // Unset means allowed in local mode and refused in self-hosted mode; an explicit true or false
  // overrides that. The last row holds a blank value, which counts as unset and so gives the
  // self-hosted default instead of an error.
  const std::pair<std::map<std::string, std::string>, bool> cases[] = {
      {std::map<std::string, std::string>{}, true},
      {std::map<std::string, std::string>{{"WEXO_ALLOW_PRIVATE_PROVIDER_ADDRESSES", "false"}}, false},
      {kSelfHosted, false},
      {self_hosted_with({{"WEXO_ALLOW_PRIVATE_PROVIDER_ADDRESSES", " true "}}), true},
      {self_hosted_with({{"WEXO_ALLOW_PRIVATE_PROVIDER_ADDRESSES", " "}}), false},
  };
  for (const auto& [env, allowed] : cases) {
    auto config = ServerConfig::from_lookup(table_env(env));
    ASSERT_TRUE(config.has_value()) << config.error();
    // The table size labels the row: 0, 1, 5, 6 and 6. The two rows of size 6 can be told apart by
    // the expected value.
    EXPECT_EQ(config->allow_private_provider_addresses, allowed) << env.size();
  }
}

TEST(ServerConfigFromEnv, AcceptedValues) {
  TempHome home;
  const std::string three_bytes = "\xE2\x82\xAC";
  // Six characters of three bytes are 18 bytes, above the minimum of 16. Counted in characters the
  // key would be refused, so this is the lower counterpart of the 513-byte case.
  std::string key_6 = three_bytes + three_bytes + three_bytes + three_bytes + three_bytes + three_bytes;
  auto config = ServerConfig::from_lookup(table_env({{"WEXO_REQUEST_TIMEOUT_MS", " +600 "},
                                                     {"WEXO_DEPLOYMENT_MODE", "  "},
                                                     {"WEXO_ADMIN_KEY", key_6},
                                                     {"WEXO_API_KEY_PEPPER", " pepper with spaces inside "},
                                                     {"WEXO_HEARTBEAT_INTERVAL_MS", "060000"},
                                                     {"WEXO_ACCESS_TOKEN_AUTHORITY_URL", "http://127.0.0.5:9000/token"},
                                                     {"WEXO_DEPLOYMENT_ID", " dep_abcdefgh "},
                                                     {"WEXO_PUBLIC_DASHBOARD_URL", "https://dash.example.com:8443/"}}));
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(config->deployment_mode, DeploymentMode::local);
  EXPECT_EQ(config->request_timeout, std::chrono::milliseconds(600));
  EXPECT_EQ(config->heartbeat_interval, std::chrono::milliseconds(60000));
  EXPECT_EQ(config->admin_key, key_6);
  EXPECT_EQ(config->api_key_pepper, "pepper with spaces inside");
  ASSERT_TRUE(config->access_token_authority);
  EXPECT_TRUE(config->access_token_authority_configured);
  EXPECT_EQ(config->access_token_authority->url, "http://127.0.0.5:9000/token");
  EXPECT_EQ(config->access_token_authority->deployment_id, "dep_abcdefgh");
  // The closing slash is dropped and the port kept, whereas the authority URL above keeps its
  // path.
  EXPECT_EQ(config->public_dashboard_url, "https://dash.example.com:8443");
}

TEST(ServerConfigFromEnv, TextSettingsFromFiles) {
  TempHome home;
  const auto file = home.home() / "admin.txt";
  const auto blank = home.home() / "blank.txt";
  wexo::testing::write_file_bytes(file, "  from-the-file-0123456789 \n");
  wexo::testing::write_file_bytes(blank, "\n");
  // Folds both outcomes into one text, so that a key and an error message can be checked with the
  // same kind of line.
  const auto admin = [&](std::map<std::string, std::string> env) {
    auto config = ServerConfig::from_lookup(table_env(std::move(env)));
    return config ? config->admin_key : config.error();
  };
  EXPECT_EQ(admin({{"WEXO_ADMIN_KEY_FILE", file.string()}}), "from-the-file-0123456789");
  // The direct value beats the file when both are given. The next check blanks the direct value,
  // and then the file is used; its path is trimmed too.
  EXPECT_EQ(admin({{"WEXO_ADMIN_KEY", kKeyA}, {"WEXO_ADMIN_KEY_FILE", file.string()}}), kKeyA);
  EXPECT_EQ(admin({{"WEXO_ADMIN_KEY", "   "}, {"WEXO_ADMIN_KEY_FILE", " " + file.string() + " "}}),
            "from-the-file-0123456789");
  // A file that was named but holds no text is an error. Falling back to a generated key here
  // would hide a broken secret mount, unlike a blank path, which names no file.
  EXPECT_EQ(admin({{"WEXO_ADMIN_KEY_FILE", blank.string()}}), "WEXO_ADMIN_KEY_FILE is empty");
  EXPECT_EQ(admin({{"WEXO_ADMIN_KEY_FILE", " "}}).size(), 40u);  // blank: unset, the local default
}

TEST(AuthoritySettings, UrlAndDeploymentIdRules) {
  struct Case {
    std::string url;
    std::string error;  // empty: accepted
  };
  // The loopback exception looks at the whole host, in any letter case, so 127.0.0.1.example.com
  // gets no exception for its beginning. For mailto:someone the missing host is reported, not the
  // scheme.
  const std::vector<Case> urls = {
      {"http://localhost:8080/x", ""},
      {"http://LOCALHOST", ""},
      {"http://127.0.0.5", ""},
      {"http://[::1]:9000", ""},
      {" https://auth.example.com/token ", ""},
      {"http://auth.example.com", "access-token authority URL must use HTTPS, except on loopback"},
      {"http://127.0.0.1.example.com", "access-token authority URL must use HTTPS, except on loopback"},
      {"https://user@auth.example.com", "access-token authority URL must not contain credentials"},
      {"mailto:someone", "access-token authority URL must include a host"},
      {"not a url", "access-token authority URL is invalid: relative URL without a base"},
  };
  for (const Case& c : urls) {
    auto result = validate_authority_url(c.url);
    EXPECT_EQ(result ? std::string() : result.error(), c.error) << c.url;
  }
  const std::string id_error =
      "WEXO_DEPLOYMENT_ID must start with dep_ and contain 12-128 ASCII letters, numbers, underscores, or hyphens";
  // Lengths include the prefix: 4 + 8 = 12 and 4 + 124 = 128 pass, while 11 and 4 + 125 = 129
  // fail. "dep_-abcdefg" has 12 permitted characters and still fails, because a hyphen may not
  // come directly after the prefix. The prefix itself is case-sensitive. The url field carries the
  // id in this table.
  const std::vector<Case> ids = {
      {"dep_abcdefgh", ""},
      {std::string("dep_").append(124, 'a'), ""},
      {"dep_A1_-x-yz", ""},
      {"dep_abcdefg", id_error},
      {std::string("dep_").append(125, 'a'), id_error},
      {"dep_-abcdefg", id_error},
      {"dep_abcd efg", id_error},
      {"DEP_abcdefgh", id_error},
  };
  for (const Case& c : ids) {
    auto result = validate_deployment_id(c.url);
    EXPECT_EQ(result ? std::string() : result.error(), c.error) << c.url;
  }
}

TEST(AuthoritySettings, PublicDashboardUrl) {
  const std::string shape =
      "public Dashboard URL must be an HTTPS origin without credentials, a path, query, or fragment";
  // The second text is the normalized origin for accepted input and the error otherwise. A lone
  // closing slash is removed, but a query or fragment after that slash is refused.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://dash.example.com/", "https://dash.example.com"},
      {" https://dash.example.com:8443 ", "https://dash.example.com:8443"},
      {"https://dash.example.com/app", shape},
      {"https://dash.example.com/?q", shape},
      {"https://dash.example.com/#f", shape},
      {"https://u:p@dash.example.com", shape},
      {"http://dash.example.com", shape},
      {"dash", "public Dashboard URL is invalid: relative URL without a base"},
  };
  for (const auto& [input, expected] : cases) {
    auto result = validate_public_dashboard_url(input);
    EXPECT_EQ(result ? *result : result.error(), expected) << input;
  }
}

}  // namespace server_config_env_test
}  // namespace wexo::server
