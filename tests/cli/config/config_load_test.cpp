/*
 * Runs `RuntimeConfig::load` against real files in a temporary home folder and checks both the
 * result and what is left on disk. A load picks the base file or a profile, creates the base file
 * if it is absent, upgrades and saves the earlier form after a backup, applies the overrides in
 * memory, and creates the provider registry if the outcome has a gateway. Tests put files in
 * place, record their state, load, and compare the state again, so an unwanted write shows even
 * when the content is the same. The order of the steps matters in the failure tests, since it
 * decides which files already exist when a load stops.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/config/load.hpp"
#include "cli/config/runtime_config.hpp"
#include "tests/support/config_file_state.hpp"
#include "tests/support/file_size_limit.hpp"
#include "tests/support/temp_home.hpp"

namespace wexo::cli {
namespace config_load_test {

namespace fs = std::filesystem;
using test::file_mode;
using test::file_state;
using test::FileState;
using test::kDefaultConfigText;
using test::write_text;

const std::string kAppId = "wexo_app_" + std::string(64, 'c');
// The listener is a wildcard on the default port and the gateway has no address, so the upgrade
// gives exactly the default configuration plus the App id. That is why the tests can expect the
// default text on disk afterwards.
const std::string kLegacyText =
    "version = 1\n"
    "[server.listener]\n"
    "address = \"0.0.0.0:6790\"\n"
    "[gateway]\n"
    "guest_bootstrap = true\n"
    "app_id = \"" +
    kAppId + "\"\n";

// GoogleTest builds a new fixture for each test, so each one starts with its own empty home
// folder.
class ConfigLoad : public ::testing::Test {
 protected:
  fs::path wexo() const { return home_.wexo(); }
  fs::path config_path() const { return wexo() / "config.toml"; }
  fs::path registry_path() const { return wexo() / "providers.json"; }

  // No folder is passed in: the load finds it through the environment, which `home_` controls. The
  // fixture object must therefore exist before this is called, although the method is static.
  static Result<LoadedConfig, std::string> load(const std::optional<std::string>& profile = std::nullopt,
                                                const std::vector<std::string>& overrides = {}) {
    return RuntimeConfig::load(profile, overrides);
  }

  // Also gives access to the environment variables, which the last test changes.
  wexo::testing::TempHome home_;
};

TEST_F(ConfigLoad, FirstRunCreatesTheDefaultFileAndTheRegistry) {
  auto loaded = load();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(loaded->path, config_path());
  EXPECT_EQ(loaded->profile, std::nullopt);
  EXPECT_EQ(loaded->config, RuntimeConfig::default_config());
  // The text on disk is compared as bytes, so the layout of the default file is fixed as well as
  // its meaning.
  EXPECT_EQ(file_state(config_path()).bytes, kDefaultConfigText);
  EXPECT_EQ(file_state(registry_path()).bytes, "{}\n");
  // The folder and both files may come to hold secrets.
  EXPECT_EQ(file_mode(wexo()), 0700u);
  EXPECT_EQ(file_mode(config_path()), 0600u);
  EXPECT_EQ(file_mode(registry_path()), 0600u);
}

TEST_F(ConfigLoad, SecondRunWritesNothing) {
  ASSERT_TRUE(load().has_value());
  // The state includes more than the bytes, such as the inode, so a file replaced by an identical
  // copy would also be noticed.
  const FileState config = file_state(config_path());
  const FileState registry = file_state(registry_path());
  auto again = load();
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->config, RuntimeConfig::default_config());
  EXPECT_EQ(file_state(config_path()), config);
  EXPECT_EQ(file_state(registry_path()), registry);
}

TEST_F(ConfigLoad, MissingProfileCreatesNothing) {
  auto loaded = load("cloud");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(), "Wexo configuration profile " + (wexo() / "cloud.toml").string() + " was not found");
  // Even the .wexo folder must be absent: a mistyped profile name may not leave anything behind.
  EXPECT_TRUE(fs::is_empty(home_.home()));
}

TEST_F(ConfigLoad, AProfileReplacesTheBaseFile) {
  fs::create_directory(wexo());
  // The base file is broken on purpose. The load can succeed only if a profile is used in place of
  // the base file and is not merged with it.
  write_text(wexo() / "config.toml", "not toml at all [");
  const std::string profile_text = "[server]\naddress = \"https://wexo.example.com\"\n";
  write_text(wexo() / "cloud.toml", profile_text);
  auto loaded = load("cloud");
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(loaded->path, wexo() / "cloud.toml");
  EXPECT_EQ(loaded->profile, "cloud");
  EXPECT_EQ(loaded->config.server->address, "https://wexo.example.com");
  EXPECT_FALSE(loaded->config.gateway.has_value());
  // No gateway: no registry.
  EXPECT_FALSE(fs::exists(registry_path()));
  EXPECT_EQ(file_state(wexo() / "cloud.toml").bytes, profile_text);
}

TEST_F(ConfigLoad, ALegacyFileIsUpgradedOnce) {
  fs::create_directory(wexo());
  write_text(config_path(), kLegacyText);
  const FileState before = file_state(config_path());
  auto loaded = load();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  RuntimeConfig expected = RuntimeConfig::default_config();
  // The App id belongs to the result of this run only. The saved file is the plain default text,
  // so the caller has to take the id from this load; the next one no longer has it.
  expected.app_id = kAppId;
  EXPECT_EQ(loaded->config, expected);
  const FileState after = file_state(config_path());
  EXPECT_EQ(after.bytes, kDefaultConfigText);
  EXPECT_NE(after.inode, before.inode);  // replaced by a rename, not rewritten in place
  EXPECT_EQ(file_mode(config_path()), 0600u);
  EXPECT_EQ(file_state(registry_path()).bytes, "{}\n");
  const fs::path backup = wexo() / "config.toml.v1-backup";
  EXPECT_EQ(file_state(backup).bytes, kLegacyText);
  EXPECT_EQ(file_mode(backup), 0600u);

  // The file now has the current form, so a second load must neither write it again nor touch the
  // backup, which still holds the only copy of the earlier text.
  auto next = load();
  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_EQ(next->config, RuntimeConfig::default_config());
  EXPECT_EQ(file_state(config_path()), after);
  EXPECT_EQ(file_state(backup).bytes, kLegacyText);
}

TEST_F(ConfigLoad, AnUpgradeKeepsTheCommentedFileByteForByteAndNeverOverwritesABackup) {
  // Mixed line ends, comments and a trailing line with a tab: reading and writing this as text or
  // as parsed TOML would change it, so only a copy of the raw bytes passes.
  const std::string commented =
      "# my server\r\nversion = 1 # old form\n\n[server]\n# where it listens\n"
      "api_addr = \"https://wexo.example.com\"\n\t\n";
  fs::create_directory(wexo());
  write_text(config_path(), commented);
  // The usual backup name is taken, so the new backup has to move on to the suffix -2.
  write_text(wexo() / "config.toml.v1-backup", "an earlier backup");
  auto loaded = load();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  // The new file is written from the parsed values, so the comments live on only in the backup.
  EXPECT_EQ(file_state(config_path()).bytes, "[server]\naddress = \"https://wexo.example.com\"\n");
  EXPECT_EQ(file_state(wexo() / "config.toml.v1-backup").bytes, "an earlier backup");
  EXPECT_EQ(file_state(wexo() / "config.toml.v1-backup-2").bytes, commented);
}

// A rename onto the link's own path would replace the link with a regular file and leave its
// target in the earlier form. The target has to be found first, and the backup goes beside it
// under the target's name.
TEST_F(ConfigLoad, ALinkedFileIsUpgradedInItsTargetAndTheLinkStays) {
  const fs::path real = home_.home() / "dotfiles" / "wexo.toml";
  fs::create_directories(real.parent_path());
  fs::create_directory(wexo());
  write_text(real, kLegacyText);
  fs::create_symlink(real, config_path());
  auto loaded = load();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  // `symlink_status` looks at the link itself, where `status` would follow it and report a regular
  // file.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(config_path())));
  EXPECT_EQ(fs::read_symlink(config_path()), real);
  EXPECT_EQ(file_state(real).bytes, kDefaultConfigText);
  EXPECT_EQ(file_state(real.parent_path() / "wexo.toml.v1-backup").bytes, kLegacyText);
  EXPECT_FALSE(fs::exists(wexo() / "config.toml.v1-backup"));
}

// A plain existence check follows the link and finds nothing, just as on a first run. The link has
// to be recognised before the default file is created.
TEST_F(ConfigLoad, ADanglingLinkIsAnErrorNotANewFile) {
  fs::create_directory(wexo());
  const fs::path gone = home_.home() / "gone.toml";
  fs::create_symlink(gone, config_path());
  auto loaded = load();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(), "Wexo runtime configuration " + config_path().string() + " is a symbolic link to " +
                                gone.string() + ", which does not exist");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(config_path())));
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_FALSE(fs::exists(registry_path()));
}

TEST_F(ConfigLoad, ALegacyProfileIsSavedToTheProfile) {
  fs::create_directory(wexo());
  write_text(wexo() / "old.toml", "[server]\napi_addr = \"https://wexo.example.com\"\n");
  auto loaded = load("old");
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(file_state(wexo() / "old.toml").bytes, "[server]\naddress = \"https://wexo.example.com\"\n");
  // The upgrade is saved to the file it was read from, and loading a profile does not create the
  // base file.
  EXPECT_FALSE(fs::exists(config_path()));
}

TEST_F(ConfigLoad, AnUpgradeThatCannotBeSavedLeavesTheLegacyFileWhole) {
  fs::create_directory(wexo());
  write_text(config_path(), kLegacyText);
  const FileState before = file_state(config_path());
  // Declared outside the block so that the result outlives the size limit.
  Result<LoadedConfig, std::string> loaded;
  {
    // Eight bytes are too few for the backup, so its write fails. The limit ends with the block,
    // before the checks run.
    wexo::testing::FileSizeLimit limit(8);
    loaded = load();
  }
  ASSERT_FALSE(loaded.has_value());
  // The backup is written first; it cannot be, so nothing changes.
  EXPECT_EQ(loaded.error(), (wexo() / "config.toml.v1-backup").string() + " could not be written: File too large");
  EXPECT_EQ(file_state(config_path()), before);
  // One entry means the legacy file alone: neither a partial backup nor a temporary file may stay
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(wexo()), fs::directory_iterator()), 1);
}

// A misspelt key is no mark of the earlier form, so the file is refused and not upgraded, and the
// load stops before the registry is created.
TEST_F(ConfigLoad, AnInvalidFileIsReportedAndLeftAlone) {
  fs::create_directory(wexo());
  write_text(config_path(), "[server]\naddress = \"http://127.0.0.1:6790\"\nadress = \"x\"\n");
  const FileState before = file_state(config_path());
  auto loaded = load();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(), "Wexo runtime configuration " + config_path().string() +
                                " is invalid: unknown field `adress`, expected one of `address`, `dashboard`, "
                                "`deployment_id`, `database_url`, `database_url_file`, `runtime_extensions`, "
                                "`authority` at `server`");
  EXPECT_EQ(file_state(config_path()), before);
  EXPECT_FALSE(fs::exists(registry_path()));
}

TEST_F(ConfigLoad, OverridesHoldForTheRunOnly) {
  ASSERT_TRUE(load().has_value());
  const FileState before = file_state(config_path());
  // The gateway address is given twice and the last one wins. A value may be bare text or a quoted
  // TOML string, whose quotes are not part of the result.
  auto loaded = load(std::nullopt, {"server.address=https://203.0.113.10", "gateway.address=http://127.0.0.1:1",
                                    "gateway.address='http://127.0.0.1:7000'"});
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(loaded->config.server->address, "https://203.0.113.10");
  EXPECT_EQ(loaded->config.gateway->address, "http://127.0.0.1:7000");
  EXPECT_EQ(file_state(config_path()), before);

  // A value that reads as TOML keeps its type, so 6790 is an integer and does not fit a text
  // field.
  auto failed = load(std::nullopt, {"gateway.address=6790"});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(),
            "Wexo runtime configuration is invalid after applying -c/--config: invalid type: integer `6790`, "
            "expected a string at `gateway.address`");
  EXPECT_EQ(file_state(config_path()), before);
}

// The file has no gateway, so the registry can only follow from the configuration as it stands
// after the overrides.
TEST_F(ConfigLoad, AnOverrideThatAddsTheGatewayCreatesTheRegistry) {
  fs::create_directory(wexo());
  write_text(config_path(), "[server]\naddress = \"http://127.0.0.1:6790\"\n");
  auto loaded = load(std::nullopt, {"gateway.address=http://127.0.0.1:6790"});
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(file_state(registry_path()).bytes, "{}\n");
}

// The default file is written before the overrides are read, and a bad override does not take it
// back.
TEST_F(ConfigLoad, ADefaultFileStaysWhenALaterStepFails) {
  auto loaded = load(std::nullopt, {"x"});
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(), "configuration override must use key=value");
  EXPECT_EQ(file_state(config_path()).bytes, kDefaultConfigText);
}

TEST_F(ConfigLoad, ReadFailures) {
  // Folders stand where the files should be. They exist, so the load may not treat them as missing
  // and must report that they cannot be read.
  fs::create_directories(config_path());
  fs::create_directories(wexo() / "cloud.toml");
  auto base = load();
  ASSERT_FALSE(base.has_value());
  EXPECT_EQ(base.error(),
            "Wexo runtime configuration " + config_path().string() + " could not be read: not a regular file");
  auto profile = load("cloud");
  ASSERT_FALSE(profile.has_value());
  EXPECT_EQ(profile.error(), "Wexo configuration profile " + (wexo() / "cloud.toml").string() +
                                 " could not be read: not a regular file");
  // The byte 0xff occurs nowhere in valid UTF-8, so the file is refused before it is parsed as
  // TOML.
  write_text(wexo() / "binary.toml", std::string("\xff", 1));
  auto binary = load("binary");
  ASSERT_FALSE(binary.has_value());
  EXPECT_EQ(binary.error(), "Wexo configuration profile " + (wexo() / "binary.toml").string() +
                                " could not be read: stream did not contain valid UTF-8");
}

TEST_F(ConfigLoad, WithoutAHomeFolder) {
  // With HOME gone and no other variable to fall back on, there is no folder to look in, so even a
  // first run has to fail.
  home_.env().set("HOME", std::nullopt);
  auto loaded = load();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(), "HOME is not set, so Wexo cannot locate ~/.wexo.");

  // USERPROFILE is used when HOME is unset, and it leads to the same path under the home folder.
  home_.env().set("USERPROFILE", home_.home().string());
  auto from_profile = load();
  ASSERT_TRUE(from_profile.has_value()) << from_profile.error();
  EXPECT_EQ(from_profile->path, config_path());
}

}  // namespace config_load_test
}  // namespace wexo::cli
