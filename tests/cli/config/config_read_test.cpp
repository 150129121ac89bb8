/*
 * Checks how TOML text becomes a RuntimeConfig and back. The read helper parses the text into a
 * table and hands it to from_toml_table, which gives either a configuration or an error with a
 * message and the path of the offending value. Reading judges keys, types and required fields
 * only; combinations that validation refuses, such as a gateway without a server, still read
 * without error. The later tests go the other way, through rendered text and through the value
 * tree, and expect an equal configuration.
 */
#include <string>

#include <gtest/gtest.h>

#include "cli/config/runtime_config.hpp"
#include "cli/config/toml_document.hpp"

namespace wexo::cli {
namespace config_read_test {

// Joins both steps into one result, so the tables below need only the text and the outcome.
Result<RuntimeConfig, json::JsonError> read(const std::string& text) {
  auto document = parse_toml_document(text);
  // A syntax error is recorded as a test failure here, even for callers that expect an error. A
  // typing slip in a faulty document therefore cannot pass for the fault under test.
  EXPECT_TRUE(document.has_value()) << text << ": " << document.error();
  // Only the message is filled in, since a syntax error has no place in a table to point to.
  if (!document) return unexpected(json::JsonError{.message = document.error()});
  return RuntimeConfig::from_toml_table(*document);
}

// The server keys in the order the message lists them. The override tests spell out the same list,
// so a new server key has to be added in both places.
const std::string kServerKeys =
    "one of `address`, `dashboard`, `deployment_id`, `database_url`, `database_url_file`, "
    "`runtime_extensions`, `authority`";
const std::string kExtensionKeys = "one of `manifest`, `base_url`, `credential`, `credential_file`";

// Message and path are checked apart. The path joins keys with dots and counts array elements from
// zero, as in server.runtime_extensions[0].name.
TEST(RuntimeConfigRead, Faults) {
  struct Case {
    std::string text;
    std::string message;
    std::string path;
  };
  // An unknown key is reported at the key itself, a missing one at the table that lacks it:
  // server.api_addr against plain server. Single brackets around server.runtime_extensions make a
  // table where a sequence is expected, hence the "map" message. Path fields say "expected path
  // string" where other text fields say "expected a string".
  const std::vector<Case> cases = {
      {"[server]\naddress = \"http://127.0.0.1:6790\"\napi_addr = \"x\"\n",
       "unknown field `api_addr`, expected " + kServerKeys, "server.api_addr"},
      {"[server]\naddress = \"a\"\n[server.authority]\naddress = \"x\"\n", "unknown field `address`, expected `url`",
       "server.authority.address"},
      {"version = 1\n", "unknown field `version`, expected `server` or `gateway`", "version"},
      {"[gateway]\naddress = \"a\"\nguest_bootstrap = true\n", "unknown field `guest_bootstrap`, expected `address`",
       "gateway.guest_bootstrap"},
      {"[server]\n", "missing field `address`", "server"},
      {"[gateway]\n", "missing field `address`", "gateway"},
      {"[server]\naddress = \"a\"\n[server.dashboard]\n", "missing field `address`", "server.dashboard"},
      {"[server]\naddress = \"a\"\n[server.authority]\n", "missing field `url`", "server.authority"},
      {"[server]\naddress = \"a\"\n[[server.runtime_extensions]]\nmanifest = \"m.json\"\n", "missing field `base_url`",
       "server.runtime_extensions[0]"},
      {"[server]\naddress = \"a\"\n[[server.runtime_extensions]]\nmanifest = \"m\"\nbase_url = \"b\"\nname = \"n\"\n",
       "unknown field `name`, expected " + kExtensionKeys, "server.runtime_extensions[0].name"},
      // A present unknown key is reported before a missing required one.
      {"[server]\napi_addr = \"x\"\n", "unknown field `api_addr`, expected " + kServerKeys, "server.api_addr"},
      {"[server]\naddress = 6790\n", "invalid type: integer `6790`, expected a string", "server.address"},
      {"[server]\naddress = -1\n", "invalid type: integer `-1`, expected a string", "server.address"},
      {"[server]\naddress = true\n", "invalid type: boolean `true`, expected a string", "server.address"},
      {"[server]\naddress = 1.5\n", "invalid type: floating point `1.5`, expected a string", "server.address"},
      {"server = \"x\"\n", "invalid type: string \"x\", expected struct ServerRuntimeConfig", "server"},
      {"gateway = 1\n", "invalid type: integer `1`, expected struct GatewayRuntimeConfig", "gateway"},
      {"[server]\naddress = \"a\"\ndashboard = \"d\"\n",
       "invalid type: string \"d\", expected struct ServerDashboardConfig", "server.dashboard"},
      {"[server]\naddress = \"a\"\nauthority = 5\n",
       "invalid type: integer `5`, expected struct AccessTokenAuthorityConfig", "server.authority"},
      {"[server]\naddress = \"a\"\n[server.runtime_extensions]\nmanifest = \"m\"\nbase_url = \"b\"\n",
       "invalid type: map, expected a sequence", "server.runtime_extensions"},
      {"[server]\naddress = \"a\"\nruntime_extensions = [\"m\"]\n",
       "invalid type: string \"m\", expected struct RuntimeExtensionConfig", "server.runtime_extensions[0]"},
      {"[server]\naddress = \"a\"\ndatabase_url_file = 5\n", "invalid type: integer `5`, expected path string",
       "server.database_url_file"},
      {"[server]\naddress = \"a\"\n[[server.runtime_extensions]]\nmanifest = []\nbase_url = \"b\"\n",
       "invalid type: sequence, expected path string", "server.runtime_extensions[0].manifest"},
      // The positional form of a record.
      {"gateway = []\n", "invalid length 0, expected struct GatewayRuntimeConfig with 1 element", "gateway"},
  };
  for (const Case& c : cases) {
    const auto result = read(c.text);
    // Stops before the error is read, since a successful result has none.
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error().message, c.message) << c.text;
    EXPECT_EQ(result.error().path, c.path) << c.text;
  }
}

// Different spellings of the same settings must give equal configurations.
TEST(RuntimeConfigRead, Documents) {
  RuntimeConfig full;
  // Sets every server field, including database_url and database_url_file together, which
  // validation refuses but the reader accepts. The empty database_url must come back as present
  // and empty, not as absent.
  full.server = ServerRuntimeConfig{
      .address = "https://wexo.example.com",
      .dashboard = ServerDashboardConfig{"127.0.0.1:3000"},
      .deployment_id = "dep_abcdefgh",
      .database_url = "",
      .database_url_file = "relative/db.txt",
      .runtime_extensions = {{.manifest = "ext/one.json", .base_url = "https://one", .credential = "c1"},
                             {.manifest = "two.json", .base_url = "https://two", .credential_file = "two.key"}},
      .authority = AccessTokenAuthorityConfig{"https://auth.example.com"},
  };
  full.gateway = GatewayRuntimeConfig{"http://127.0.0.1:6790"};
  RuntimeConfig server_only;
  server_only.server = ServerRuntimeConfig{.address = "http://127.0.0.1:6790"};
  RuntimeConfig gateway_only;
  // An empty address satisfies the reader, because the key is present and holds a string.
  gateway_only.gateway = GatewayRuntimeConfig{""};

  // An empty document gives an empty configuration, and an empty extension list equals a missing
  // one. A record may also be written as an array of its fields in order, so gateway = [""] equals
  // a gateway with an empty address. TOML lets [server] follow its own sub-tables, so header order
  // must not matter, but the order of the extensions does.
  const std::pair<std::string, RuntimeConfig> cases[] = {
      {"", RuntimeConfig{}},
      {"[server]\naddress = \"http://127.0.0.1:6790\"\n\n[gateway]\naddress = \"http://127.0.0.1:6790\"\n",
       RuntimeConfig::default_config()},
      {"[server]\naddress = \"http://127.0.0.1:6790\"\n", server_only},
      {"[server]\naddress = \"http://127.0.0.1:6790\"\nruntime_extensions = []\n", server_only},
      {"[gateway]\naddress = \"\"\n", gateway_only},
      {"gateway = [\"\"]\n", gateway_only},
      // Headers in another order, inline tables and dotted keys.
      {"[gateway]\naddress = \"http://127.0.0.1:6790\"\n"
       "[server.authority]\nurl = \"https://auth.example.com\"\n"
       "[[server.runtime_extensions]]\nbase_url = \"https://one\"\nmanifest = \"ext/one.json\"\ncredential = \"c1\"\n"
       "[[server.runtime_extensions]]\nmanifest = \"two.json\"\nbase_url = \"https://two\"\ncredential_file = \"two.key\"\n"
       "[server]\ndatabase_url_file = \"relative/db.txt\"\naddress = \"https://wexo.example.com\"\n"
       "deployment_id = \"dep_abcdefgh\"\ndatabase_url = \"\"\ndashboard.address = \"127.0.0.1:3000\"\n",
       full},
      {"server = { address = \"https://wexo.example.com\", deployment_id = \"dep_abcdefgh\", database_url = \"\", "
       "database_url_file = \"relative/db.txt\", dashboard = { address = \"127.0.0.1:3000\" }, "
       "authority = { url = \"https://auth.example.com\" }, runtime_extensions = ["
       "{ manifest = \"ext/one.json\", base_url = \"https://one\", credential = \"c1\" }, "
       "{ manifest = \"two.json\", base_url = \"https://two\", credential_file = \"two.key\" }] }\n"
       "gateway.address = \"http://127.0.0.1:6790\"\n",
       full},
  };
  for (const auto& [text, expected] : cases) {
    const auto result = read(text);
    ASSERT_TRUE(result.has_value()) << text << ": " << result.error().detail();
    EXPECT_EQ(*result, expected) << text;
  }
}

// Guards the pair of writer and reader: whatever is rendered has to parse again and give the same
// values.
TEST(RuntimeConfigRead, RenderedTextReadsBackEqual) {
  RuntimeConfig config;
  // The strings are picked to strain quoting. The database path holds backslashes and single
  // quotes, so it cannot stand in a single-quoted TOML string, where the next single quote would
  // end it. The others hold double quotes, a line break, a tab, a control character and non-ASCII
  // letters.
  config.server = ServerRuntimeConfig{
      .address = "https://wexo.example.com",
      .dashboard = ServerDashboardConfig{"127.0.0.1:3000"},
      .deployment_id = "dep_abcdefgh",
      .database_url_file = "C:\\wexo\\db 'url'.txt",
      .runtime_extensions = {{.manifest = "it's \"m\".json", .base_url = "b\nc", .credential = "tab\there\x01"},
                             {.manifest = "m2", .base_url = "b2"},
                             {.manifest = "m3", .base_url = "b3", .credential_file = "\u00e9t\u00e9"}},
      .authority = AccessTokenAuthorityConfig{"https://auth.example.com"},
  };
  config.gateway = GatewayRuntimeConfig{"http://gateway-box:6790"};
  // The empty configuration is included because it renders to an empty text, which must read back
  // as empty.
  for (const RuntimeConfig& original : {config, RuntimeConfig::default_config(), RuntimeConfig{}}) {
    const auto text = render_runtime_config_toml(original);
    ASSERT_TRUE(text.has_value()) << text.error();
    const auto back = read(*text);
    // On failure the rendered text is printed too, since the mistake may lie in the writer rather
    // than the reader.
    ASSERT_TRUE(back.has_value()) << *text << ": " << back.error().detail();
    EXPECT_EQ(*back, original) << *text;
    // The value tree reads back the same way.
    const auto from_tree = RuntimeConfig::from_toml_table(original.to_toml_table());
    ASSERT_TRUE(from_tree.has_value()) << from_tree.error().detail();
    EXPECT_EQ(*from_tree, original);
  }
}

TEST(RuntimeConfigRead, ValueTreeLeavesOutAbsentKeysAndEmptyExtensionList) {
  RuntimeConfig config = RuntimeConfig::default_config();
  // Set on purpose, though the expected tree has no trace of it: a configuration rebuilt from the
  // tree loses its app_id unless the caller carries it over.
  config.app_id = "wexo_app_x";
  const Json tree = config.to_toml_table();
  // The whole tree is compared, so a null or an empty array in place of an absent key would fail.
  EXPECT_EQ(tree, Json::parse(R"({"gateway":{"address":"http://127.0.0.1:6790"},
                                  "server":{"address":"http://127.0.0.1:6790"}})"));
}

}  // namespace config_read_test
}  // namespace wexo::cli
