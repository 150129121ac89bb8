// The Server's and the Agent Gateway's settings derived from the loaded configuration.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/config/derived_settings.hpp"
#include "tests/support/server_settings_env.hpp"
#include "tests/support/table_resolver.hpp"
#include "tests/support/temp_home.hpp"

namespace wexo::cli {
namespace derived_settings_test {

using wexo::testing::TempHome;

const HostResolver kResolver =
    wexo::testing::table_resolver({{"lan-box", {"0.0.0.0"}}, {"gateway-box", {"127.0.0.1"}}});

// The adjacent literals join into one JSON text without a line break. Its id, acme.runtime, is
// what the extension test expects from id() and in the duplicate error.
const std::string kManifest =
    R"({"schemaVersion":1,"id":"acme.runtime","name":"Acme","protocol":"wexo.runtime-extension/1",)"
    R"("capabilities":["runtime.rpc"],"rpcMethods":["session.start"]})";

// A home with nothing of the Server set in the environment.
struct Home {
  // Runs before the test body, so variables from the developer's shell can't change a result; a
  // test that needs some sets them afterwards. temp is already constructed here, although it is
  // declared last.
  Home() { wexo::testing::clear_server_setting_variables(temp.env()); }
  // The profile picks only the file name: "cloud" gives cloud.toml, none gives config.toml. No
  // file is written; path matters because folders, the database and relative names are derived
  // from it.
  LoadedConfig loaded(const std::string& address, std::optional<std::string> profile = std::nullopt) const {
    LoadedConfig loaded;
    // Must come before profile is moved from, since it still reads the name.
    loaded.path = temp.wexo() / (profile ? *profile + ".toml" : std::string("config.toml"));
    loaded.profile = std::move(profile);
    loaded.config.server = ServerRuntimeConfig{.address = address};
    loaded.config.gateway = GatewayRuntimeConfig{"http://127.0.0.1:6790"};
    return loaded;
  }
  // Switches to self-hosted mode with the keys taken from the environment. It affects only
  // derivations made after it, which RemoteAddress relies on to see both outcomes.
  void set_self_hosted_secrets() {
    temp.env().set("WEXO_DEPLOYMENT_MODE", "self-hosted");
    temp.env().set("WEXO_ADMIN_KEY", "admin-key-0123456789");
    temp.env().set("WEXO_AGENT_GATEWAY_BOOTSTRAP_TOKEN", "bootstrap-0123456789");
    temp.env().set("WEXO_API_KEY_PEPPER", "pepper-0123456789abc");
    temp.env().set("WEXO_PROVIDER_SECRET_KEY", "provider-0123456789ab");
  }
  TempHome temp;
};

// A success becomes "<ok>", so a case that wrongly passes shows up as a readable mismatch instead
// of reading error() from a result that holds a value.
std::string error_of(const Result<server::ServerConfig, std::string>& result) {
  return result ? std::string("<ok>") : result.error();
}

TEST(ServerSettings, DefaultConfigurationIsLocal) {
  Home home;
  // Built without home.loaded, which would replace the server and gateway entries of the default
  // configuration under test.
  LoadedConfig loaded;
  loaded.path = home.temp.wexo() / "config.toml";
  loaded.config = RuntimeConfig::default_config();
  auto config = server_settings(loaded, kResolver);
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(config->deployment_mode, server::DeploymentMode::local);
  EXPECT_EQ(config->listen_address.to_string(), "127.0.0.1:6790");
  EXPECT_EQ(config->database_url, "sqlite://" + (home.temp.wexo() / "wexo.sqlite").string());
  EXPECT_EQ(config->version, "0.1.12");
  EXPECT_EQ(config->server_address, "http://127.0.0.1:6790");
  EXPECT_FALSE(config->generated_tls);
  // Local mode must leave no secrets folder behind; AddressOfThisMachineUsesTheSecretsFolder
  // covers the case that creates one.
  EXPECT_FALSE(std::filesystem::exists(home.temp.wexo() / "config-server-secrets"));
}

TEST(ServerSettings, SelfHostedListensOnEveryInterface) {
  Home home;
  home.set_self_hosted_secrets();
  auto config = server_settings(home.loaded("http://127.0.0.1:6790/"), kResolver);
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(config->listen_address.to_string(), "0.0.0.0:6790");
  EXPECT_EQ(config->server_address, "http://127.0.0.1:6790");
  EXPECT_EQ(config->admin_key, "admin-key-0123456789");
}

TEST(ServerSettings, RemoteAddress) {
  Home home;
  // The same address is tried twice: refused while the environment is empty, accepted once the
  // self-hosted variables are set.
  EXPECT_EQ(error_of(server_settings(home.loaded("https://203.0.113.10"), kResolver)),
            "server.address \"https://203.0.113.10\" is remote; only a self-hosted Wexo Server process can serve a "
            "remote public address");
  home.set_self_hosted_secrets();
  auto config = server_settings(home.loaded("https://203.0.113.10"), kResolver);
  ASSERT_TRUE(config.has_value()) << config.error();
  // The URL names no port, and the listener gets 6790 rather than the https default of 443.
  EXPECT_EQ(config->listen_address.to_string(), "0.0.0.0:6790");
  EXPECT_FALSE(config->generated_tls);
}

TEST(ServerSettings, AddressOfThisMachineUsesTheSecretsFolder) {
  Home home;
  auto config = server_settings(home.loaded("https://lan-box:7443"), kResolver);
  ASSERT_TRUE(config.has_value()) << config.error();
  const std::filesystem::path folder = home.temp.wexo() / "config-server-secrets";
  EXPECT_EQ(config->deployment_mode, server::DeploymentMode::self_hosted);
  EXPECT_EQ(config->listen_address.to_string(), "0.0.0.0:7443");
  // The secret files end in a newline that the settings don't carry, hence the added "\n".
  EXPECT_EQ(config->admin_key + "\n", wexo::testing::read_file_bytes(folder / "admin"));
  EXPECT_EQ(config->provider_secret_key + "\n", wexo::testing::read_file_bytes(folder / "provider-secret"));
  EXPECT_TRUE(config->generated_tls);  // a local https address

  // The folder follows the configuration file's name, so the cloud profile gets
  // cloud-server-secrets and an admin key different from the first one.
  auto cloud = server_settings(home.loaded("https://0.0.0.0:7443", "cloud"), kResolver);
  ASSERT_TRUE(cloud.has_value()) << cloud.error();
  EXPECT_TRUE(std::filesystem::exists(home.temp.wexo() / "cloud-server-secrets" / "admin"));
  EXPECT_NE(cloud->admin_key, config->admin_key);

  // WEXO_DEPLOYMENT_MODE set, even empty, means the environment alone: local mode refuses 0.0.0.0.
  home.temp.env().set("WEXO_DEPLOYMENT_MODE", "");
  // A profile not used before, so the missing folder checked next shows that the refused call
  // created nothing.
  EXPECT_EQ(error_of(server_settings(home.loaded("https://0.0.0.0:7443", "other"), kResolver)),
            "local deployments require a loopback server listen address");
  EXPECT_FALSE(std::filesystem::exists(home.temp.wexo() / "other-server-secrets"));
}

TEST(ServerSettings, LoopbackHttpsArrangesGeneratedTls) {
  Home home;
  // The leading blanks are part of the case: the address must still be read as loopback https.
  auto config = server_settings(home.loaded("  https://127.0.0.1:6790"), kResolver);
  ASSERT_TRUE(config.has_value()) << config.error();
  ASSERT_TRUE(config->generated_tls);
  // Only the folder is checked, which is the one holding the configuration file.
  EXPECT_EQ(config->generated_tls->certificate_pem.parent_path(), home.temp.wexo());
}

TEST(ServerSettings, DashboardAddress) {
  Home home;
  // Starts from a fresh configuration on each call, so one dashboard address can't affect the
  // next.
  const auto with_dashboard = [&](std::string address) {
    LoadedConfig loaded = home.loaded("http://127.0.0.1:6790");
    loaded.config.server->dashboard = ServerDashboardConfig{std::move(address)};
    return server_settings(loaded, kResolver);
  };
  auto accepted = with_dashboard("127.0.0.1:3000");
  ASSERT_TRUE(accepted.has_value()) << accepted.error();
  EXPECT_EQ(accepted->dashboard_address, "127.0.0.1:3000");
  // A missing port and a trailing path are both refused, with the same message.
  EXPECT_EQ(error_of(with_dashboard("127.0.0.1")), "dashboard address must be a host and port");
  EXPECT_EQ(error_of(with_dashboard("127.0.0.1:3000/x")), "dashboard address must be a host and port");
}

TEST(ServerSettings, MissingServerTable) {
  Home home;
  LoadedConfig loaded = home.loaded("http://127.0.0.1:6790");
  loaded.config.server.reset();
  EXPECT_EQ(error_of(server_settings(loaded, kResolver)),
            (home.temp.wexo() / "config.toml").string() + " does not configure a Wexo Server");
}

TEST(ServerSettings, DatabaseUrl) {
  Home home;
  const std::filesystem::path config_path = home.temp.wexo() / "config.toml";
  // Folds the URL and the error into one string, so each step below is a single comparison.
  const auto resolve = [&](ServerRuntimeConfig server) {
    auto url = resolve_database_url(server, config_path, kResolver);
    return url ? *url : url.error();
  };
  // This one object is changed step by step, so the order counts: database_url is reset before
  // database_url_file is set, and the two are never set together.
  ServerRuntimeConfig server{.address = "http://127.0.0.1:6790"};
  EXPECT_EQ(resolve(server), "sqlite://" + (home.temp.wexo() / "wexo.sqlite").string());
  server.database_url = "  postgres://db/wexo ";
  EXPECT_EQ(resolve(server), "postgres://db/wexo");
  // A blank URL is an error and doesn't fall back to the default SQLite file, unlike an absent
  // one.
  server.database_url = " ";
  EXPECT_EQ(resolve(server), "server database_url must not be empty");
  server.database_url.reset();
  const std::filesystem::path file = home.temp.home() / "db-url.txt";
  server.database_url_file = file;
  EXPECT_EQ(resolve(server),
            "server database_url_file " + file.string() + " could not be read: No such file or directory");
  // White space alone counts as empty, because the content is trimmed; the next write shows the
  // trailing newline being dropped from a real URL.
  wexo::testing::write_file_bytes(file, " \n");
  EXPECT_EQ(resolve(server), "server database_url_file " + file.string() + " is empty");
  wexo::testing::write_file_bytes(file, "postgres://from-file/wexo\n");
  EXPECT_EQ(resolve(server), "postgres://from-file/wexo");
  EXPECT_EQ(resolve_database_url(server, "config.toml", kResolver).value(), "postgres://from-file/wexo");
  server.database_url_file.reset();
  // A bare file name has no parent folder, so the default database path starts with "./".
  EXPECT_EQ(resolve_database_url(server, "config.toml", kResolver).value(), "sqlite://./wexo.sqlite");
}

TEST(ServerSettings, RuntimeExtensionsAndAuthority) {
  Home home;
  std::filesystem::create_directories(home.temp.wexo() / "ext");
  wexo::testing::write_file_bytes(home.temp.wexo() / "ext" / "manifest.json", kManifest);
  wexo::testing::write_file_bytes(home.temp.wexo() / "ext" / "credential", "  credential-from-file-01 \n");
  LoadedConfig loaded = home.loaded("http://127.0.0.1:6790");
  RuntimeExtensionConfig entry{.manifest = "ext/manifest.json",
                               .base_url = " HTTP://Ext.local ",
                               .credential = std::nullopt,
                               .credential_file = "ext/credential"};
  loaded.config.server->runtime_extensions = {entry};
  loaded.config.server->authority = AccessTokenAuthorityConfig{"https://auth.example.com"};
  // The deployment id is set beside the authority and must turn up inside the derived
  // access_token_authority.
  loaded.config.server->deployment_id = "dep_abcdefgh";
  auto config = server_settings(loaded, kResolver);
  ASSERT_TRUE(config.has_value()) << config.error();
  ASSERT_EQ(config->runtime_extensions.size(), 1u);
  EXPECT_EQ(config->runtime_extensions[0].id(), "acme.runtime");
  EXPECT_EQ(config->runtime_extensions[0].base_url(), "http://ext.local/");
  EXPECT_TRUE(config->runtime_extensions[0].credential_matches("credential-from-file-01"));
  ASSERT_TRUE(config->access_token_authority);
  EXPECT_EQ(config->access_token_authority->deployment_id, "dep_abcdefgh");
  EXPECT_TRUE(config->access_token_authority_configured);

  // The same entry twice: the clash is reported under the manifest's id, not its path.
  loaded.config.server->runtime_extensions = {entry, entry};
  EXPECT_EQ(error_of(server_settings(loaded, kResolver)),
            "runtime extension acme.runtime is configured more than once");

  const std::filesystem::path missing = home.temp.wexo() / "ext" / "missing.json";
  // The list holds copies, so each change to entry takes effect only when the list is assigned
  // again.
  entry.manifest = "ext/missing.json";
  loaded.config.server->runtime_extensions = {entry};
  EXPECT_EQ(error_of(server_settings(loaded, kResolver)),
            "runtime extension manifest " + missing.string() + " could not be read: No such file or directory");

  wexo::testing::write_file_bytes(home.temp.wexo() / "ext" / "extra.json", R"({"schemaVersion":1,"extra":true})");
  entry.manifest = home.temp.wexo() / "ext" / "extra.json";  // absolute: used as it is
  loaded.config.server->runtime_extensions = {entry};
  EXPECT_TRUE(
      error_of(server_settings(loaded, kResolver))
          .starts_with("runtime extension manifest " + entry.manifest.string() + " is invalid: unknown field `extra`"));

  // Back to the valid manifest, so the credential clash is the only error left; credential_file is
  // still set from the first entry.
  entry.manifest = "ext/manifest.json";
  entry.credential = "inline-credential-01";
  loaded.config.server->runtime_extensions = {entry};
  EXPECT_EQ(error_of(server_settings(loaded, kResolver)),
            "runtime extension can set credential or credential_file, not both");
}

TEST(GatewaySettingsFromConfig, ProfileAndAppScope) {
  Home home;
  auto plain = gateway_settings(home.loaded("http://127.0.0.1:6790"), kResolver);
  ASSERT_TRUE(plain.has_value()) << plain.error();
  EXPECT_EQ(plain->profile, "default");
  EXPECT_EQ(plain->server_address, "http://127.0.0.1:6790");
  EXPECT_FALSE(plain->app_scope);
  EXPECT_FALSE(plain->server_is_remote);
  EXPECT_FALSE(plain->server_certificate);
  EXPECT_FALSE(plain->local_app);

  LoadedConfig edge = home.loaded("https://203.0.113.10", "edge");
  // Makes an app id of the prefix and 64 letters. Together with the profile it gives the scope
  // "edge:app:wexo_app_aaa...", while the plain configuration above, without an app id, has no
  // scope.
  edge.config.app_id = std::string("wexo_app_").append(64, 'a');
  auto scoped = gateway_settings(edge, kResolver);
  ASSERT_TRUE(scoped.has_value()) << scoped.error();
  EXPECT_EQ(scoped->profile, "edge");
  EXPECT_EQ(scoped->app_scope, "edge:app:" + *edge.config.app_id);
  EXPECT_EQ(scoped->app_id, edge.config.app_id);
  EXPECT_EQ(scoped->pending_app_id, edge.config.app_id);
  EXPECT_TRUE(scoped->server_is_remote);
}

TEST(GatewaySettingsFromConfig, Errors) {
  Home home;
  LoadedConfig no_gateway = home.loaded("http://127.0.0.1:6790");
  // Each case starts from a complete configuration and spoils one thing, so the error can have
  // only one cause.
  no_gateway.config.gateway.reset();
  EXPECT_EQ(gateway_settings(no_gateway, kResolver).error(),
            (home.temp.wexo() / "config.toml").string() + " does not configure an Agent Gateway");
  LoadedConfig no_server = home.loaded("http://127.0.0.1:6790");
  no_server.config.server.reset();
  EXPECT_EQ(gateway_settings(no_server, kResolver).error(), "an Agent Gateway requires a configured Wexo Server");
  LoadedConfig bad_gateway = home.loaded("http://127.0.0.1:6790");
  bad_gateway.config.gateway->address = "ftp://x";
  // Only the prefix is compared, which leaves the wording of the address error free to change.
  EXPECT_TRUE(gateway_settings(bad_gateway, kResolver).error().starts_with("gateway.address is invalid: "));
}

TEST(ServerSecretsFolderName, FollowsTheConfigurationFile) {
  // The folder sits beside the file and takes its name without the extension: cloud.toml gives
  // cloud-server-secrets.
  EXPECT_EQ(server_secrets_folder("/h/.wexo/config.toml"), std::filesystem::path("/h/.wexo/config-server-secrets"));
  EXPECT_EQ(server_secrets_folder("/h/.wexo/cloud.toml"), std::filesystem::path("/h/.wexo/cloud-server-secrets"));
  // With neither a parent nor an extension, the folder is placed under "./" and the whole name is
  // kept.
  EXPECT_EQ(server_secrets_folder("plain"), std::filesystem::path("./plain-server-secrets"));
  // A path ending in a slash has no file name, so "config" stands in for it.
  EXPECT_EQ(server_secrets_folder("/h/"), std::filesystem::path("/h/config-server-secrets"));
}

}  // namespace derived_settings_test
}  // namespace wexo::cli
