/*
 * Pins down the exact TOML text that render_runtime_config_toml writes, including table order,
 * blank lines and the choice of quotes. The cases run from an empty configuration to one with
 * nearly every field set, and the last test covers paths that cannot be written as text. Because
 * the comparison is byte for byte, any change to the layout has to be made here too.
 */
#include <string>

#include <gtest/gtest.h>

#include "cli/config/runtime_config.hpp"

namespace wexo::cli {
namespace config_render_test {

// One blank line parts the two tables and none follows the last.
TEST(RenderRuntimeConfig, DefaultConfigurationIsFiveLines) {
  EXPECT_EQ(render_runtime_config_toml(RuntimeConfig::default_config()).value(),
            "[server]\n"
            "address = \"http://127.0.0.1:6790\"\n"
            "\n"
            "[gateway]\n"
            "address = \"http://127.0.0.1:6790\"\n");
}

TEST(RenderRuntimeConfig, Table) {
  RuntimeConfig full;
  // The plain server keys must be written before any sub-table: in TOML a key belongs to the last
  // header above it, so a deployment_id placed after [server.dashboard] would land in the
  // dashboard.
  full.server = ServerRuntimeConfig{
      .address = "https://wexo.example.com",
      .dashboard = ServerDashboardConfig{"127.0.0.1:3000"},
      .deployment_id = "dep_abcdefgh",
      .database_url = "postgres://db/wexo",
      .database_url_file = std::nullopt,
      .runtime_extensions =
          {
              {.manifest = "ext/one.json", .base_url = "https://one", .credential = "c1"},
              {.manifest = "/abs/two.json", .base_url = "https://two", .credential_file = "two.key"},
              {.manifest = "three.json", .base_url = "https://three"},
          },
      .authority = AccessTokenAuthorityConfig{"https://auth.example.com"},
  };
  full.gateway = GatewayRuntimeConfig{"http://127.0.0.1:6790"};
  // Appears nowhere in the expected text, which shows that app_id is not saved with the settings.
  full.app_id = "wexo_app_never_written";

  RuntimeConfig server_only;
  // Backslashes make the writer choose single quotes, in which TOML takes them literally, so the
  // path stays readable.
  server_only.server = ServerRuntimeConfig{.address = "http://127.0.0.1:6790", .database_url_file = "C:\\wexo\\db.txt"};
  RuntimeConfig gateway_only;
  // The line break rules out a one-line single-quoted string, so this value is written in double
  // quotes with escapes.
  gateway_only.gateway = GatewayRuntimeConfig{"say \"hi\"\n"};

  // An empty configuration renders to an empty text, without bare headers. Each extension gets its
  // own double-bracket header, in list order.
  const std::pair<RuntimeConfig, std::string> cases[] = {
      {RuntimeConfig{}, ""},
      {full,
       "[server]\n"
       "address = \"https://wexo.example.com\"\n"
       "deployment_id = \"dep_abcdefgh\"\n"
       "database_url = \"postgres://db/wexo\"\n"
       "\n"
       "[server.dashboard]\n"
       "address = \"127.0.0.1:3000\"\n"
       "\n"
       "[[server.runtime_extensions]]\n"
       "manifest = \"ext/one.json\"\n"
       "base_url = \"https://one\"\n"
       "credential = \"c1\"\n"
       "\n"
       "[[server.runtime_extensions]]\n"
       "manifest = \"/abs/two.json\"\n"
       "base_url = \"https://two\"\n"
       "credential_file = \"two.key\"\n"
       "\n"
       "[[server.runtime_extensions]]\n"
       "manifest = \"three.json\"\n"
       "base_url = \"https://three\"\n"
       "\n"
       "[server.authority]\n"
       "url = \"https://auth.example.com\"\n"
       "\n"
       "[gateway]\n"
       "address = \"http://127.0.0.1:6790\"\n"},
      {server_only,
       "[server]\n"
       "address = \"http://127.0.0.1:6790\"\n"
       "database_url_file = 'C:\\wexo\\db.txt'\n"},
      {gateway_only,
       "[gateway]\n"
       "address = \"say \\\"hi\\\"\\n\"\n"},
  };
  for (const auto& [config, expected] : cases) {
    const auto text = render_runtime_config_toml(config);
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_EQ(*text, expected);
  }
}

// Each configuration has a single bad path, in a different field, so each of the three path fields
// is shown to be checked on its own.
TEST(RenderRuntimeConfig, PathThatIsNotUtf8FailsTheWholeRendering) {
  const std::string bad = "bad-\xff.json";
  RuntimeConfig base = RuntimeConfig::default_config();
  RuntimeConfig with_db_file = base;
  with_db_file.server->database_url_file = std::filesystem::path(bad);
  RuntimeConfig with_manifest = base;
  with_manifest.server->runtime_extensions.push_back({.manifest = bad, .base_url = "https://x", .credential = "c"});
  RuntimeConfig with_credential_file = base;
  with_credential_file.server->runtime_extensions.push_back(
      {.manifest = "m.json", .base_url = "https://x", .credential_file = std::filesystem::path(bad)});
  // No partial text is returned, even though the server address could have been written. The
  // message does not say which field was at fault.
  for (const RuntimeConfig& config : {with_db_file, with_manifest, with_credential_file}) {
    const auto text = render_runtime_config_toml(config);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error(), "path contains invalid UTF-8 characters");
  }
}

}  // namespace config_render_test
}  // namespace wexo::cli
