/*
 * Tests for the settings a gateway needs before it enrolls, and for the pinned relay certificate
 * and endpoint URL helpers used beside them. The fixture owns a temporary home with its own
 * environment, and its load() passes an address, an optional configured token or App ID and a
 * local flag to the loader. Each test prepares variables or files first, then loads and checks the
 * record or the exact error text. Several tests also look at the disk, because a load can create a
 * secret file there and some loads must leave no trace. The last two tests need no fixture.
 */
#include "gateway/enrollment_settings.hpp"

#include "common/platform/local_secret.hpp"
#include "common/token_prefixes.hpp"
#include "gateway/relay_tls.hpp"
#include "tests/support/temp_home.hpp"
#include "tests/support/tls_fixtures.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace wexo::gateway {
namespace enrollment_settings_test {

namespace fs = std::filesystem;

class EnrollmentSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears both the direct and the _FILE form of each token, so a test sees only the values it
    // sets itself.
    for (const char* name : {"WEXO_AGENT_GATEWAY_ENROLLMENT_TOKEN", "WEXO_AGENT_GATEWAY_ENROLLMENT_TOKEN_FILE",
                             "WEXO_AGENT_GATEWAY_BOOTSTRAP_TOKEN", "WEXO_AGENT_GATEWAY_BOOTSTRAP_TOKEN_FILE"}) {
      home.env().set(name, std::nullopt);
    }
  }
  // The defaults are the one combination that lets the loader create a local bootstrap token: a
  // localhost address, the local flag set and no variable given. A test that wants no secret on
  // disk has to change one of them.
  Result<GatewayEnrollmentSettings, std::string> load(std::string_view address = "http://localhost:6790",
                                                      std::optional<std::string> app_id = std::nullopt,
                                                      bool local = true) {
    return load_gateway_enrollment_settings(address, app_id, local);
  }
  fs::path local_secret() const { return home.wexo() / "local-secrets" / "agent-gateway-bootstrap-token"; }

  wexo::testing::TempHome home;
};

// Each valid value is a prefix plus 64 hex digits. One uses lowercase digits and the other
// uppercase, so both cases are covered wherever these constants are loaded.
const std::string kEnrollmentToken = std::string(kEnrollmentTokenPrefix) + std::string(64, 'a');
const std::string kAppId = std::string(kAppIdPrefix) + std::string(64, 'B');

TEST_F(EnrollmentSettings, ASuccessfulLoadFillsTheRecord) {
  auto settings = load("http://localhost:6790", kAppId);
  ASSERT_TRUE(settings.has_value()) << settings.error();
  EXPECT_EQ(settings->home_dir, home.wexo());
  EXPECT_EQ(settings->providers_registry_path, home.wexo() / "providers.json");
  EXPECT_TRUE(settings->providers.empty());
  EXPECT_EQ(settings->server_address, "http://localhost:6790");
  EXPECT_EQ(settings->enrollment_token_or_app_id, kAppId);
  EXPECT_EQ(runtime_store_path(*settings), home.wexo() / "runtime.sqlite");
}

TEST_F(EnrollmentSettings, BootstrapTokenLengths) {
  struct Case {
    std::string token;
    bool ok;
  };
  // Both limits are inclusive: 16 and 512 pass, 15 and 513 fail. Length is counted in bytes, so
  // the six three-byte characters in the last row reach 18 and pass, although six would be too few
  // if characters were counted.
  const Case cases[] = {{std::string(15, 't'), false},
                        {std::string(16, 't'), true},
                        {std::string(512, 't'), true},
                        {std::string(513, 't'), false},
                        {"日本語日本語", true}};  // 18 bytes
  for (const Case& c : cases) {
    home.env().set("WEXO_AGENT_GATEWAY_BOOTSTRAP_TOKEN", c.token);
    auto settings = load();
    if (c.ok) {
      ASSERT_TRUE(settings.has_value()) << c.token.size() << ": " << settings.error();
      // The address is localhost here, so this also shows that a token from the environment wins
      // over the generated local default.
      EXPECT_EQ(settings->bootstrap_token, c.token);
    } else {
      ASSERT_FALSE(settings.has_value()) << c.token.size();
      EXPECT_EQ(settings.error(), "WEXO_AGENT_GATEWAY_BOOTSTRAP_TOKEN must contain 16-512 characters");
    }
  }
}

TEST_F(EnrollmentSettings, TheLocalDefaultIsGeneratedOnceAndPrivate) {
  // Were the blanks taken as a token, three characters would fail the 16-character minimum and the
  // load would stop with an error.
  home.env().set("WEXO_AGENT_GATEWAY_BOOTSTRAP_TOKEN", "   ");  // blank counts as not set
  auto first = load("http://localhost:6790");
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(first->bootstrap_token.has_value());
  EXPECT_EQ(first->bootstrap_token->size(), 40u);
  struct stat info {};
  ASSERT_EQ(::stat(local_secret().c_str(), &info), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions. Only the owner may
  // read the file or enter its folder.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(local_secret().parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(fs::directory_iterator(local_secret().parent_path())->path(), local_secret());  // no temp left

  // IPv4 loopback, bracketed IPv6 loopback and the name my-machine all count as local. The file
  // stays in place between loads, so equal tokens prove it is reused rather than generated again.
  for (const char* address : {"http://127.0.0.1:6790", "http://my-machine:6790", "http://[::1]:6790"}) {
    auto again = load(address);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(again->bootstrap_token, first->bootstrap_token) << address;
  }
  // The local Server reads the same file.
  EXPECT_EQ(read_or_create_local_secret(home.wexo(), kLocalBootstrapTokenSecret).value(), *first->bootstrap_token);
}

TEST_F(EnrollmentSettings, NoDefaultForOtherHostsOrARemoteServer) {
  struct Case {
    const char* address;
    bool local;
  };
  for (const Case& c : {Case{"https://wexo.example.com", true}, Case{"http://192.168.1.5:6790", true},
                        Case{"http://localhost:6790", false}}) {
    auto settings = load(c.address, std::nullopt, c.local);
    ASSERT_TRUE(settings.has_value()) << settings.error();
    EXPECT_EQ(settings->bootstrap_token, std::nullopt) << c.address;
  }
  // All three loads share one home, so a single check at the end shows that none of them wrote a
  // secret.
  EXPECT_FALSE(fs::exists(local_secret()));
}

TEST_F(EnrollmentSettings, EnrollmentTokenOrAppIdForms) {
  struct Case {
    std::string value;
    bool ok;
  };
  // Hex digits may be in either case and outer blanks are tolerated, but the prefix is
  // case-sensitive. The refused rows cover a damaged prefix, 65 digits instead of 64, and 64
  // characters of which the last, g, is not hex.
  const Case cases[] = {
      {kEnrollmentToken, true},
      {std::string(kEnrollmentTokenPrefix) + std::string(64, 'F'), true},
      {kAppId, true},
      {"  " + kAppId + "  ", true},
      {kEnrollmentToken.substr(1), false},
      {kEnrollmentToken + "a", false},
      {"WEXO_EN_" + std::string(64, 'a'), false},
      {std::string(kEnrollmentTokenPrefix) + std::string(63, 'a') + "g", false},
      {"wexo_", false},
  };
  for (const Case& c : cases) {
    auto settings = load("http://localhost:6790", c.value);
    if (c.ok) {
      ASSERT_TRUE(settings.has_value()) << c.value << ": " << settings.error();
    } else {
      ASSERT_FALSE(settings.has_value()) << c.value;
      EXPECT_EQ(settings.error(), "Agent Gateway enrollment token or App ID is invalid");
    }
  }
}

TEST_F(EnrollmentSettings, TheConfiguredValueWinsButTheEnvironmentIsStillRead) {
  home.env().set("WEXO_AGENT_GATEWAY_ENROLLMENT_TOKEN", kEnrollmentToken);
  // A blank configured value counts as absent, so the environment supplies the token. In the next
  // line both are present and the configured one wins.
  EXPECT_EQ(load("http://localhost:6790", "   ").value().enrollment_token_or_app_id, kEnrollmentToken);
  EXPECT_EQ(load("http://localhost:6790", kAppId).value().enrollment_token_or_app_id, kAppId);

  home.env().set("WEXO_AGENT_GATEWAY_ENROLLMENT_TOKEN", std::nullopt);
  // Points at a file that was never created. The load fails although kAppId is valid and would
  // have won, so a broken _FILE variable is an error even when its value is not needed.
  home.env().set("WEXO_AGENT_GATEWAY_ENROLLMENT_TOKEN_FILE", (home.home() / "missing").string());
  auto failed = load("http://localhost:6790", kAppId);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("WEXO_AGENT_GATEWAY_ENROLLMENT_TOKEN_FILE could not be read: "))
      << failed.error();
}

TEST_F(EnrollmentSettings, ATokenErrorLeavesTheHomeFolderUntouched) {
  // The text after the prefix is neither hex nor 64 characters long. This check has to come before
  // any step that creates files, or a mistyped token would leave a half-prepared home behind.
  auto failed = load("http://localhost:6790", std::string("wexo_en_nothex"));
  ASSERT_FALSE(failed.has_value());
  EXPECT_FALSE(fs::exists(home.wexo() / "providers.json"));
  EXPECT_FALSE(fs::exists(home.wexo()));
}

TEST_F(EnrollmentSettings, RegistryErrorsStopTheLoad) {
  // The home folder does not exist until something creates it, so the test must do so before
  // writing the registry.
  fs::create_directories(home.wexo());
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before load() reads it. The one-character key breaks the length rule, and the registry's
  // message reaches the caller unchanged.
  std::ofstream(home.wexo() / "providers.json") << R"({"providers":[{"key":"x","type":"llama"}]})";
  EXPECT_EQ(load().error(), "invalid agent provider key length");
}

// ---- Pinned certificate and endpoint URLs ------------------------------------------------------

TEST(PinnedRelayTls, CertificatesAreChecked) {
  // Empty input has its own message, without the prefix used for bytes that cannot be parsed.
  EXPECT_EQ(build_pinned_relay_tls_config(ByteView()).error(), "the pinned server certificate is empty");
  const Bytes noise{0x30, 0x82, 0x01, 0x0a, 0x02, 0x82, 0x01, 0x01, 0x00, 0xc3, 0x9f, 0x5e};
  auto refused = build_pinned_relay_tls_config(noise);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("the pinned server certificate is invalid: ")) << refused.error();

  const net::PinnedCertificate pinned = wexo::testing::make_test_identity().pinned();
  auto built = build_pinned_relay_tls_config(as_bytes(pinned.der()));
  ASSERT_TRUE(built.has_value()) << built.error();
  // The first star opens the result and the second the pointer it holds.
  EXPECT_EQ(**built, pinned);
}

TEST(ServerEndpointUrl, JoinsWithoutTrailingSlashes) {
  // Exactly one slash joins the parts, whether both sides bring one, as here, or neither does, as
  // with /a and b below. An empty path adds nothing.
  EXPECT_EQ(server_endpoint_url("http://127.0.0.1:6790/", "/v1/x").value(), "http://127.0.0.1:6790/v1/x");
  EXPECT_EQ(server_endpoint_url("http://127.0.0.1:6790", "").value(), "http://127.0.0.1:6790");
  EXPECT_EQ(server_endpoint_url("ftp://127.0.0.1/a", "b").value(), "ftp://127.0.0.1/a/b");
  EXPECT_EQ(server_endpoint_url("not a url", "b").error(), "Wexo Server address must be a valid HTTP or HTTPS URL");
}

}  // namespace enrollment_settings_test
}  // namespace wexo::gateway
