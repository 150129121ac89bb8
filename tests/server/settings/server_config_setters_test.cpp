// The secrets folder, the checked setters of ServerConfig and the Server certificate's DER text.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/crypto/sha.hpp"
#include "common/encoding/hex.hpp"
#include "server/settings/secrets_folder.hpp"
#include "server/settings/server_certificate.hpp"
#include "server/settings/server_config.hpp"
#include "tests/support/server_settings_env.hpp"
#include "tests/support/table_resolver.hpp"
#include "tests/support/temp_home.hpp"

namespace wexo::server {
namespace server_config_setters_test {

using wexo::testing::file_mode;
using wexo::testing::read_file_bytes;
using wexo::testing::TempHome;

// Checks how secrets are created and reused in a folder chosen by the caller, then how the setters
// of ServerConfig validate, normalize and store a value, and last how the certificate's base64
// text is decoded. The folder tests load through from_env_with_secrets_dir, so they clear the
// server variables in a temporary home first. The setter tests start from base_config and need no
// files. Several of them call a setter again with bad input, because a refused call must leave the
// earlier value in place.
const char* const kFolderFiles[] = {"admin", "agent-gateway-bootstrap", "api-key-pepper", "provider-secret"};
// Runs parallel to kFolderFiles, and the folder test uses the same order for the config fields, so
// the lists must change together. A length covers the prefix up to and including its last
// underscore. After it come 64 hex digits and a newline: the admin file has 11 + 64 + 1 = 76
// bytes.
const std::size_t kPrefixLengths[] = {11, 8, 12, 14};

// True for an empty text as well, so a caller has to check the length separately.
bool is_lower_hex(std::string_view text) {
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

TEST(SecretsFolder, CreatesFourPrivateFilesOnceAndRefillsEmptiedOnes) {
  TempHome home;
  // Variables win over the folder, so one left in the environment of the test run would replace a
  // generated secret and break the comparisons with the files.
  wexo::testing::clear_server_setting_variables(home.env());
  const std::filesystem::path folder = home.wexo() / "config-server-secrets";
  auto config = ServerConfig::from_env_with_secrets_dir(folder);
  ASSERT_TRUE(config.has_value()) << config.error();
  // No mode was set: loading with a secrets folder makes self-hosted the default, where an empty
  // table gives local.
  EXPECT_EQ(config->deployment_mode, DeploymentMode::self_hosted);
  EXPECT_EQ(file_mode(folder), 0700u);

  std::vector<std::string> first;
  for (std::size_t i = 0; i < 4; ++i) {
    const auto path = folder / kFolderFiles[i];
    EXPECT_EQ(file_mode(path), 0600u) << path;
    const std::string bytes = read_file_bytes(path);
    // Stops the test on a wrong size, since the index and the substr below rely on it. It also
    // ensures that exactly 64 digits are looked at.
    ASSERT_EQ(bytes.size(), kPrefixLengths[i] + 64 + 1) << path;
    EXPECT_TRUE(bytes.starts_with("wexo_")) << bytes;
    EXPECT_EQ(bytes[kPrefixLengths[i] - 1], '_') << bytes;
    EXPECT_TRUE(is_lower_hex(std::string_view(bytes).substr(kPrefixLengths[i], 64))) << bytes;
    EXPECT_EQ(bytes.back(), '\n');
    first.push_back(bytes);
  }
  EXPECT_EQ(config->admin_key + "\n", first[0]);
  EXPECT_EQ(config->agent_gateway_bootstrap_token + "\n", first[1]);
  EXPECT_EQ(config->api_key_pepper + "\n", first[2]);
  EXPECT_EQ(config->provider_secret_key + "\n", first[3]);
  // Nothing went to the local secrets of a local installation.
  EXPECT_FALSE(std::filesystem::exists(home.wexo() / "local-secrets"));

  // Loading again must leave the bytes of the four files untouched; the first contents were kept
  // for this comparison.
  auto again = ServerConfig::from_env_with_secrets_dir(folder);
  ASSERT_TRUE(again.has_value()) << again.error();
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(read_file_bytes(folder / kFolderFiles[i]), first[i]);
  EXPECT_EQ(again->admin_key, config->admin_key);

  // A file with nothing but whitespace counts as emptied and gets a new secret. The other files
  // must survive that, which the last check shows for the admin key.
  wexo::testing::write_file_bytes(folder / "api-key-pepper", " \n");
  auto refilled = ServerConfig::from_env_with_secrets_dir(folder);
  ASSERT_TRUE(refilled.has_value()) << refilled.error();
  const std::string pepper = read_file_bytes(folder / "api-key-pepper");
  EXPECT_NE(pepper, first[2]);
  EXPECT_EQ(pepper.size(), 12u + 64 + 1);
  EXPECT_EQ(file_mode(folder / "api-key-pepper"), 0600u);
  EXPECT_EQ(refilled->api_key_pepper + "\n", pepper);
  EXPECT_EQ(read_file_bytes(folder / "admin"), first[0]);
}

TEST(SecretsFolder, TheEnvironmentStillWins) {
  TempHome home;
  wexo::testing::clear_server_setting_variables(home.env());
  home.env().set("WEXO_ADMIN_KEY", "explicit-admin-key-0123");
  // Overrides the folder's self-hosted default, so the mode follows the same order as the secrets:
  // environment first, folder second. The pepper, which has no variable here, still comes from the
  // folder.
  home.env().set("WEXO_DEPLOYMENT_MODE", "local");
  auto config = ServerConfig::from_env_with_secrets_dir(home.wexo() / "config-server-secrets");
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(config->admin_key, "explicit-admin-key-0123");
  EXPECT_EQ(config->deployment_mode, DeploymentMode::local);
  EXPECT_EQ(config->api_key_pepper + "\n", read_file_bytes(home.wexo() / "config-server-secrets" / "api-key-pepper"));
}

TEST(SecretsFolder, LookupOnlyFillsItsOwnNames) {
  // The wrapped lookup is asked first, and its "/mine" stands. For names it leaves open, the
  // wrapper supplies a path for the _FILE setting, not the secret itself, so WEXO_ADMIN_KEY stays
  // unset. Settings that have nothing to do with the folder pass through as unset too.
  const EnvLookup lookup = secrets_folder_lookup("/s", wexo::testing::table_env({{"WEXO_ADMIN_KEY_FILE", "/mine"}}));
  EXPECT_EQ(lookup("WEXO_ADMIN_KEY_FILE"), "/mine");
  EXPECT_EQ(lookup("WEXO_PROVIDER_SECRET_KEY_FILE"), "/s/provider-secret");
  EXPECT_EQ(lookup("WEXO_DEPLOYMENT_MODE"), "self-hosted");
  EXPECT_EQ(lookup("WEXO_ADMIN_KEY"), std::nullopt);
  EXPECT_EQ(lookup("WEXO_REQUEST_TIMEOUT_MS"), std::nullopt);
}

// Uses a fixed home_dir so that the TLS paths below can be written out in full. The setters under
// test only compute with it.
ServerConfig base_config(DeploymentMode mode) {
  ServerConfig config;
  config.deployment_mode = mode;
  config.home_dir = "/home/u/.wexo";
  return config;
}

TEST(ServerConfigSetters, ListenAddressFollowsTheMode) {
  const SocketAddress any = *parse_socket_address("0.0.0.0:6790");
  ServerConfig local = base_config(DeploymentMode::local);
  auto refused = local.set_listen_address(any);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "local deployments require a loopback server listen address");
  // The refused call has left the default address unchanged.
  EXPECT_EQ(local.listen_address.to_string(), "127.0.0.1:6790");
  EXPECT_TRUE(local.set_listen_address(*parse_socket_address("[::1]:7000")).has_value());
  EXPECT_EQ(local.listen_address.to_string(), "[::1]:7000");

  ServerConfig self_hosted = base_config(DeploymentMode::self_hosted);
  EXPECT_TRUE(self_hosted.set_listen_address(any).has_value());
  EXPECT_EQ(self_hosted.listen_address, any);
}

TEST(ServerConfigSetters, GeneratedTlsNamesComeFromTheAddress) {
  ServerConfig config = base_config(DeploymentMode::local);
  auto missing = config.use_generated_tls();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "generated server TLS requires server.address");
  config.server_address = "https://127.0.0.1:6790";
  ASSERT_TRUE(config.use_generated_tls().has_value());
  // The file names depend on the complete address, including scheme and port, so another port
  // leads to another set of files. The tag is the first 8 of the 32 digest bytes, written as 16
  // hex digits.
  const auto digest = crypto::sha256(as_bytes(std::string_view("https://127.0.0.1:6790")));
  const std::string tag = hex_encode(ByteView(digest.data(), 8));
  ASSERT_TRUE(config.generated_tls);
  EXPECT_EQ(config.generated_tls->certificate_pem, std::filesystem::path("/home/u/.wexo/server-" + tag + "-cert.pem"));
  EXPECT_EQ(config.generated_tls->private_key_pem, std::filesystem::path("/home/u/.wexo/server-" + tag + "-key.pem"));
  EXPECT_EQ(config.generated_tls->certificate_der_b64,
            std::filesystem::path("/home/u/.wexo/server-" + tag + "-cert.der.b64"));
}

TEST(ServerConfigSetters, DatabaseUrlVersionAndAuthority) {
  ServerConfig config = base_config(DeploymentMode::local);
  EXPECT_EQ(config.set_database_url("  ").error(), "server database URL must not be empty");
  ASSERT_TRUE(config.set_database_url(" postgres://db/wexo ").has_value());
  EXPECT_EQ(config.database_url, "postgres://db/wexo");
  EXPECT_EQ(config.set_service_version(" ").error(), "server service version must not be empty");
  ASSERT_TRUE(config.set_service_version(" 0.1.12 ").has_value());
  EXPECT_EQ(config.version, "0.1.12");

  const AccessTokenAuthoritySettings good{"https://auth.example.com", "dep_abcdefgh"};
  ASSERT_TRUE(config.set_access_token_authority(good).has_value());
  EXPECT_TRUE(config.access_token_authority_configured);
  // The id is valid and the URL is not, so the refusal must come from the URL. The check after it
  // shows that the earlier pair is kept whole.
  auto refused =
      config.set_access_token_authority(AccessTokenAuthoritySettings{"http://auth.example.com", "dep_abcdefgh"});
  EXPECT_EQ(refused.error(), "access-token authority URL must use HTTPS, except on loopback");
  EXPECT_EQ(config.access_token_authority, good);
  // Passing nullopt is the way to switch the authority off. It has to clear the flag together with
  // the value, or the config would claim an authority it does not hold.
  ASSERT_TRUE(config.set_access_token_authority(std::nullopt).has_value());
  EXPECT_FALSE(config.access_token_authority);
  EXPECT_FALSE(config.access_token_authority_configured);
}

TEST(ServerConfigSetters, ApiAddress) {
  const std::string origin_error =
      "server API address must be an origin without credentials, a path, query, or fragment";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" http://127.0.0.1:6790/ ", "http://127.0.0.1:6790"},
      {"http://localhost:6790", "http://localhost:6790"},
      {"http://[::1]:6790", "http://[::1]:6790"},
      {"https://wexo.example.com/", "https://wexo.example.com"},
      {"https://wexo.example.com//", origin_error},
      {"http://wexo.example.com", "server API address must use HTTPS except on loopback and include a host"},
      {"https://wexo.example.com/api", origin_error},
      {"https://u@wexo.example.com", origin_error},
      {"https://wexo.example.com?x", origin_error},
      {"mailto:x", "server API address must include a host"},
      {"wexo", "server URL is invalid: relative URL without a base"},
  };
  for (const auto& [input, expected] : cases) {
    ServerConfig config = base_config(DeploymentMode::local);
    auto result = config.set_api_address(input);
    EXPECT_EQ(result ? config.server_address.value_or("<none>") : result.error(), expected) << input;
    if (!result) {
      EXPECT_FALSE(config.server_address) << input;
    }
  }
}

TEST(ServerConfigSetters, DashboardAddress) {
  const std::string shape = "dashboard address must be a host and port";
  // The input is a bare host and port, so a scheme is refused like a path or a query. A missing
  // port and an explicit port 80 get the same message.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"127.0.0.1:3000", "127.0.0.1:3000"},
      {" dashboard.local:8080 ", "dashboard.local:8080"},
      {"127.0.0.1", shape},
      {"127.0.0.1:80", shape},
      {"127.0.0.1:3000/x", shape},
      {"127.0.0.1:3000?q", shape},
      {"u@127.0.0.1:3000", shape},
      {"http://127.0.0.1:3000", shape},
  };
  for (const auto& [input, expected] : cases) {
    ServerConfig config = base_config(DeploymentMode::local);
    auto result = config.set_dashboard_address(input);
    EXPECT_EQ(result ? config.dashboard_address.value_or("<none>") : result.error(), expected) << input;
  }
}

TEST(ServerConfigSetters, RuntimeExtensionIdsAreUnique) {
  // Builds extensions that differ in id and base alone, which leaves the id as the cause of a
  // clash. value() throws if the manifest is not accepted, so a bad fixture fails at once.
  const auto extension = [](std::string id, std::string base) {
    control::RuntimeExtensionManifest manifest{
        1, std::move(id), "Ext", "wexo.runtime-extension/1", {"runtime.rpc"}, {"a.b.c"}};
    return gateway::RuntimeExtension::from_config(std::move(manifest), base, "credential-0123456789").value();
  };
  ServerConfig config = base_config(DeploymentMode::local);
  // Ids are compared with letter case, so ext.one and Ext.one may stand side by side.
  ASSERT_TRUE(config.set_runtime_extensions({extension("ext.one", "https://a"), extension("Ext.one", "https://b")})
                  .has_value());
  ASSERT_EQ(config.runtime_extensions.size(), 2u);
  // The repeated id is first and third in the list, so comparing neighbours would not find it. The
  // list is refused as a whole: the two extensions set before remain, in their order.
  auto refused = config.set_runtime_extensions(
      {extension("ext.two", "https://a"), extension("ext.three", "https://b"), extension("ext.two", "https://c")});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "runtime extension ext.two is configured more than once");
  ASSERT_EQ(config.runtime_extensions.size(), 2u);
  EXPECT_EQ(config.runtime_extensions[1].id(), "Ext.one");
}

TEST(ServerCertificateDer, DecodesCanonicalBase64) {
  // No certificate is a valid state and gives an empty optional, not an error.
  EXPECT_EQ(decode_server_certificate_der(std::nullopt).value(), std::nullopt);
  // Four symbols carry three bytes, here 1, 2 and 3. "AQI" lacks its "=" and is refused, so
  // padding is required. In "A-I=" the hyphen belongs to the URL-safe alphabet, which is not
  // accepted either.
  EXPECT_EQ(decode_server_certificate_der(std::string_view("AQID")).value(), (Bytes{1, 2, 3}));
  EXPECT_EQ(decode_server_certificate_der(std::string_view("AQI")).error(),
            "server certificate DER is invalid: Invalid padding");
  EXPECT_TRUE(decode_server_certificate_der(std::string_view("A-I="))
                  .error()
                  .starts_with("server certificate DER is invalid: Invalid symbol"));
}

}  // namespace server_config_setters_test
}  // namespace wexo::server
