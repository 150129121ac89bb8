/*
 * Checks how configuration text is parsed, in the current form and in the earlier one that is
 * upgraded on reading. The table tests pass their text through `parse`, which yields either a
 * configuration with an `upgraded` flag or an error message, and compare that result exactly.
 * Together the cases fix the order of the steps: a document that reads in the current form is not
 * treated as legacy, legacy marks are checked and converted next, and validation comes last. The
 * conversion of listener addresses is also tested directly, since it accepts odd input without
 * failing.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/config/legacy_upgrade.hpp"
#include "cli/config/runtime_config.hpp"
#include "tests/support/table_resolver.hpp"

namespace wexo::cli {
namespace config_legacy_test {

// The text is passed in separately, so the path serves to name the file in messages. Several
// expected messages spell it out, so a change here has to be made there too.
const std::filesystem::path kPath = "/home/u/.wexo/config.toml";
const std::string kDefault = "http://127.0.0.1:6790";
// The prefix and 64 hexadecimal digits, the one length that the upgrade accepts.
const std::string kAppId = "wexo_app_" + std::string(64, 'a');

// The resolver is built from an empty test table, so the cases do not lean on the machine's own
// name lookup.
Result<ParsedRuntimeConfig, std::string> parse(const std::string& text) {
  return parse_runtime_config(kPath, text, wexo::testing::table_resolver({}));
}

// Builds an expected configuration. A missing `gateway` leaves the whole section out, which is not
// equal to a gateway at the default address, so the cases can tell the two apart.
RuntimeConfig config_of(const std::string& server, const std::optional<std::string>& gateway,
                        const std::optional<std::string>& app_id = std::nullopt) {
  RuntimeConfig config;
  config.server = ServerRuntimeConfig{.address = server};
  if (gateway) config.gateway = GatewayRuntimeConfig{.address = *gateway};
  config.app_id = app_id;
  return config;
}

TEST(LegacyUpgrade, CurrentFormIsReadAndNotUpgraded) {
  auto parsed =
      parse("[server]\naddress = \"http://127.0.0.1:6790\"\n\n[gateway]\naddress = \"http://127.0.0.1:6790\"\n");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  // The flag matters to a caller that has to know whether the text differs from what was on disk.
  EXPECT_FALSE(parsed->upgraded);
  EXPECT_EQ(parsed->config, RuntimeConfig::default_config());
}

// Each text holds at least one mark of the earlier form, so `upgraded` must be true even where the
// resulting address is the default one.
TEST(LegacyUpgrade, Upgrades) {
  struct Case {
    std::string text;
    RuntimeConfig expected;
  };
  // Upper-case digits are valid too, and the id is kept as written, not lowered.
  const std::string app_id_upper = "wexo_app_" + std::string(32, 'F') + std::string(32, '0');
  const std::vector<Case> cases = {
      {"version = 1\n[server.listener]\naddress = \"0.0.0.0:6790\"\n[gateway]\nguest_bootstrap = true\n",
       config_of(kDefault, kDefault)},
      {"[server.listener]\naddress = \"[::]:7000\"\n", config_of("http://[::1]:7000", std::nullopt)},
      {"[server.listener]\naddress = \"127.0.0.2:80\"\n", config_of("http://127.0.0.2:80", std::nullopt)},
      {"[server.listener]\naddress = \"localhost:6790\"\n", config_of("http://localhost:6790", std::nullopt)},
      // A listener without a usable address, or none at all: the default address.
      {"[server]\nlistener = 5\n", config_of(kDefault, std::nullopt)},
      {"[server]\nguest_bootstrap = false\n", config_of(kDefault, std::nullopt)},
      {"version = 1\n[server]\n", config_of(kDefault, std::nullopt)},
      // api_addr wins over a listener and is taken exactly as written.
      {"[server]\napi_addr = \"https://wexo.example.com\"\n[server.listener]\naddress = \"0.0.0.0:1\"\n",
       config_of("https://wexo.example.com", std::nullopt)},
      // An existing address stays; what was held is dropped.
      {"[server]\naddress = \"https://a.example.com\"\napi_addr = \"https://b.example.com\"\n[server.tls]\ncert = \"c\"\n",
       config_of("https://a.example.com", std::nullopt)},
      // A valid App id is taken over; the gateway gains the default address.
      {"[server]\naddress = \"http://127.0.0.1:6790\"\n[gateway]\napp_id = \"" + kAppId + "\"\n",
       config_of(kDefault, kDefault, kAppId)},
      {"[server]\naddress = \"http://127.0.0.1:6790\"\n[gateway]\naddress = \"http://127.0.0.1:7000\"\napp_id = \"" +
           app_id_upper + "\"\n",
       config_of(kDefault, "http://127.0.0.1:7000", app_id_upper)},
  };
  for (const Case& c : cases) {
    auto parsed = parse(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text << "\n" << parsed.error();
    EXPECT_TRUE(parsed->upgraded) << c.text;
    EXPECT_EQ(parsed->config, c.expected) << c.text;
  }
}

// Messages are compared in full because they reach the user. They also show which step refused the
// text, as the current form, the upgrade and the validation each word their errors differently.
TEST(LegacyUpgrade, Faults) {
  struct Case {
    std::string text;
    std::string message;
  };
  // A valid current-form server section, so that in the cases which use it the fault can only lie
  // in what is added.
  const std::string server = "[server]\naddress = \"http://127.0.0.1:6790\"\n";
  // The start of errors about the current form; errors from the upgrade itself begin with "legacy"
  // and leave the path out.
  const std::string invalid = "Wexo runtime configuration /home/u/.wexo/config.toml is invalid: ";
  // Only the integer 1 is a legacy version; the string "1" and the float 1.0 are refused like 2.
  // For an App id the prefix is checked first, so "wexo_app" without its last underscore gets the
  // prefix message, while 63 or 65 digits or a "g" get the general one. In the broken header,
  // "[server" takes seven characters, so the line break is at column 8.
  const std::vector<Case> cases = {
      {"version = 2\n[server]\nguest_bootstrap = true\n[gateway]\nguest_bootstrap = true\n",
       "legacy Wexo runtime configuration version must be 1"},
      {"version = \"1\"\n", "legacy Wexo runtime configuration version must be 1"},
      {"version = 1.0\n", "legacy Wexo runtime configuration version must be 1"},
      {server + "[gateway]\napp_id = \"app_" + std::string(64, 'a') + "\"\n",
       "legacy gateway.app_id must start with wexo_app_"},
      {server + "[gateway]\napp_id = \"wexo_app\"\n", "legacy gateway.app_id must start with wexo_app_"},
      {server + "[gateway]\napp_id = \"wexo_app_" + std::string(63, 'a') + "\"\n", "legacy gateway.app_id is invalid"},
      {server + "[gateway]\napp_id = \"wexo_app_" + std::string(65, 'a') + "\"\n", "legacy gateway.app_id is invalid"},
      {server + "[gateway]\napp_id = \"wexo_app_" + std::string(63, 'a') + "g\"\n", "legacy gateway.app_id is invalid"},
      {server + "[gateway]\napp_id = 5\n", "legacy gateway.app_id must be a string"},
      // The App id is checked before the version.
      {"version = 2\n" + server + "[gateway]\napp_id = 5\n", "legacy gateway.app_id must be a string"},
      // No legacy mark: the current-form message with the path.
      {"[server]\nadress = \"http://127.0.0.1:6790\"\n",
       invalid + "unknown field `adress`, expected one of `address`, `dashboard`, `deployment_id`, `database_url`, "
                 "`database_url_file`, `runtime_extensions`, `authority` at `server`"},
      {"[server]\naddress = \"x\"\n[gateway]\naddress = \"y\"\nport = 1\n",
       invalid + "unknown field `port`, expected `address` at `gateway`"},
      {"[server\n",
       invalid + "TOML parse error at line 1, column 8: Error while parsing table header: expected ']', saw '\\n'"},
      // A legacy mark, but another key of the earlier form this upgrade does not know.
      {"version = 1\n[server]\nworkers = 4\n",
       "legacy Wexo runtime configuration is invalid: unknown field `workers`, expected one of `address`, "
       "`dashboard`, `deployment_id`, `database_url`, `database_url_file`, `runtime_extensions`, `authority` at "
       "`server`"},
      // Upgraded, then validated.
      {"[gateway]\nguest_bootstrap = true\n", "an Agent Gateway requires a configured Wexo Server"},
      {"version = 1\n", "Wexo runtime configuration /home/u/.wexo/config.toml must configure server, gateway, or both"},
      {"[server]\napi_addr = \"http://203.0.113.10\"\n",
       "server.address in /home/u/.wexo/config.toml is invalid: Remote Wexo Server addresses must use https so agent gateway credentials are "
       "encrypted"},
      // A current-form document that reads but fails validation is not treated as legacy.
      {"[gateway]\naddress = \"http://127.0.0.1:6790\"\n", "an Agent Gateway requires a configured Wexo Server"},
  };
  // Parsing has to fail before the error may be read, hence the assertion ahead of the comparison.
  for (const Case& c : cases) {
    auto parsed = parse(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error(), c.message) << c.text;
  }
}

TEST(LegacyUpgrade, ListenerAddresses) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0.0.0.0:6790", "http://127.0.0.1:6790"},
      {"[::]:7000", "http://[::1]:7000"},
      {"  [2001:db8::5]:8080 ", "http://[2001:db8::5]:8080"},
      {"10.1.2.3:08080", "http://10.1.2.3:8080"},
      {"[::ffff:10.1.2.3]:1", "http://[::ffff:10.1.2.3]:1"},
      {" 127.0.0.1:65535\t", "http://127.0.0.1:65535"},
      {"127.0.0.1:65536", "http://127.0.0.1:65536"},
      {"127.0.0.1", "http://127.0.0.1"},
      {"::1:80", "http://::1:80"},
      {"[127.0.0.1]:80", "http://[127.0.0.1]:80"},
      {"example.com:80", "http://example.com:80"},
  };
  for (const auto& [listener, address] : cases) EXPECT_EQ(legacy_listener_address(listener), address) << listener;
}

}  // namespace config_legacy_test
}  // namespace wexo::cli
