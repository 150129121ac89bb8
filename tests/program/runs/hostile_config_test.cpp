// The built program against configuration and profile files that are not ordinary text files.

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "common/platform/file_read.hpp"
#include "tests/support/config_file_state.hpp"
#include "tests/support/hostile_files.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/temp_home.hpp"

namespace wexo::cli {
namespace hostile_config_test {

namespace fs = std::filesystem;

// Names of the direct entries only, not their contents. A set makes two listings comparable, as
// directory_iterator gives no fixed order.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// One way for the program to come to a settings file: the name it has in the wexo folder and the
// arguments that make the program read it.
struct FileRole {
  const char* file;
  std::vector<std::string> args;
  const char* message;  // what the read failure starts with, before the path
};

TEST(HostileConfigFiles, EachIsRefusedAtOnceWithStatusOneAndNothingWritten) {
  const FileRole roles[] = {{"config.toml", {}, "Wexo runtime configuration "},
                            {"hostile.toml", {"-p", "hostile"}, "Wexo configuration profile "}};
  for (const FileRole& role : roles) {
    for (const wexo::testing::HostileCase& c : wexo::testing::hostile_cases()) {
      // A new home for each case, so no file from an earlier case can change the listing or the
      // message.
      wexo::testing::TempHome home;
      fs::create_directory(home.wexo());
      const fs::path path = home.wexo() / role.file;
      // With '#' as the filler, a file of ordinary bytes is a single TOML comment, so the at-limit
      // case gets past the reader and fails only for having no tables.
      wexo::testing::make_hostile_file(path, c.kind, kMaxSettingsFileBytes, '#');
      // Taken once the hostile file is in place, so the later comparison shows any backup,
      // database or secrets file the refused run added.
      const std::set<std::string> before = names_in(home.wexo());

      const wexo::testing::ProcessOutcome r = wexo::testing::run_process(WEXO_BINARY_PATH, role.args);
      EXPECT_EQ(r.exit_status, 1) << role.file << ", " << c.name << ": " << r.err;
      EXPECT_EQ(r.out, "") << role.file << ", " << c.name;
      // The part shared by the read failures; the switch appends the reason, or replaces the whole
      // text where reading succeeds.
      std::string expected = "wexo: " + std::string(role.message) + path.string();
      switch (c.kind) {
        case wexo::testing::HostileKind::over_limit:
          // 16777216 is 16 * 1024 * 1024, written out so that the printed number itself is
          // checked.
          expected += " could not be read: larger than 16777216 bytes\n";
          break;
        case wexo::testing::HostileKind::at_limit:  // read whole: one long comment, so no table at all
          // Assigned, not appended: the failure comes after reading, and its wording is "runtime
          // configuration" for the profile file too.
          expected = "wexo: Wexo runtime configuration " + path.string() + " must configure server, gateway, or both\n";
          break;
        default: expected += " could not be read: not a regular file\n";
      }
      EXPECT_EQ(r.err, expected) << role.file << ", " << c.name;
      EXPECT_EQ(names_in(home.wexo()), before) << role.file << ", " << c.name;
      // symlink_status looks at the link itself, where status would follow it to the device. The
      // link must still be there, not a regular file written in its place.
      if (c.kind == wexo::testing::HostileKind::zero_device_link) {
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(path)));
      }
    }
  }
}

TEST(HostileConfigFiles, ALegacyFileBehindALinkIsUpgradedThereWithABackup) {
  wexo::testing::TempHome home;
  fs::create_directory(home.wexo());
  const fs::path real = home.home() / "wexo.toml";
  // The upgrade is expected to rename api_addr to address and drop both the version line and the
  // comment, so "# kept" survives only in the backup.
  const std::string legacy = "# kept\nversion = 1\n[server]\napi_addr = \"http://127.0.0.1:6790\"\n";
  test::write_text(real, legacy);
  fs::create_symlink(real, home.wexo() / "config.toml");

  // --status loads the configuration like a run (a run of this one would serve until stopped).
  const wexo::testing::ProcessOutcome r = wexo::testing::run_process(WEXO_BINARY_PATH, {"--status"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  // The message names the configuration by the link's path but the backup by the target's, because
  // the backup is written beside the real file.
  EXPECT_EQ(r.err, "wexo: upgraded the configuration " + (home.wexo() / "config.toml").string() +
                       "; the earlier file is kept as " + real.string() + ".v1-backup\n");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(home.wexo() / "config.toml")));
  EXPECT_EQ(test::file_state(real).bytes, "[server]\naddress = \"http://127.0.0.1:6790\"\n");
  EXPECT_EQ(test::file_state(real.string() + ".v1-backup").bytes, legacy);

  const wexo::testing::ProcessOutcome again = wexo::testing::run_process(WEXO_BINARY_PATH, {"--status"});
  EXPECT_EQ(again.exit_status, 0) << again.err;
  EXPECT_EQ(again.err, "");  // printed once: the file is current now
}

TEST(HostileConfigFiles, AHugeUnknownKeyGivesAShortMessageNamingItOnce) {
  wexo::testing::TempHome home;
  fs::create_directory(home.wexo());
  // Ten million bytes stay below the 16777216 limit, so the file is read and parsed, and the error
  // is about the key rather than the size.
  const std::string key(10 * 1000 * 1000, 'k');
  test::write_text(home.wexo() / "config.toml", "[server]\naddress = \"http://127.0.0.1:6790\"\n" + key + " = 1\n");
  const wexo::testing::ProcessOutcome r = wexo::testing::run_process(WEXO_BINARY_PATH, {});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_LT(r.err.size(), 1024u);
  // The key is cut to its first 128 characters plus three dots, so 131 characters stand for ten
  // million.
  const std::string cut = std::string(128, 'k') + "...";
  EXPECT_EQ(r.err, "wexo: Wexo runtime configuration " + (home.wexo() / "config.toml").string() +
                       " is invalid: unknown field `" + cut +
                       "`, expected one of `address`, `dashboard`, "
                       "`deployment_id`, `database_url`, `database_url_file`, `runtime_extensions`, `authority` "
                       "at `server`\n");
}

TEST(HostileConfigFiles, AddressesWithAPathNameTheKeyAndTheFile) {
  const std::string origin_only = "component address must be an origin without credentials, a path, query, or fragment";
  for (const char* key : {"server.address", "gateway.address"}) {
    wexo::testing::TempHome home;
    fs::create_directory(home.wexo());
    const fs::path file = home.wexo() / "config.toml";
    // Compared as a string_view, by content; two const char pointers would be compared by address.
    const bool server = std::string_view(key) == "server.address";
    // Only the address under test gets the path. For server.address the file holds 6790/x under
    // [server] and a plain 6790 under [gateway], so the error can name just one key.
    test::write_text(file, std::string("[server]\naddress = \"http://127.0.0.1:6790") + (server ? "/x" : "") +
                               "\"\n[gateway]\naddress = \"http://127.0.0.1:6790" + (server ? "" : "/x") + "\"\n");
    const wexo::testing::ProcessOutcome from_file = wexo::testing::run_process(WEXO_BINARY_PATH, {});
    EXPECT_EQ(from_file.exit_status, 1);
    EXPECT_EQ(from_file.err,
              "wexo: " + std::string(key) + " in " + file.string() + " is invalid: " + origin_only + "\n");

    // Both addresses are valid now, which leaves the -c value as the only thing to refuse.
    test::write_text(file,
                     "[server]\naddress = \"http://127.0.0.1:6790\"\n[gateway]\naddress = \"http://127.0.0.1:6790\"\n");
    const wexo::testing::ProcessOutcome from_option =
        wexo::testing::run_process(WEXO_BINARY_PATH, {"-c", std::string(key) + "=http://127.0.0.1:6790/y"});
    EXPECT_EQ(from_option.exit_status, 1);
    // A value from the command line is reported without the file's path and with the option named
    // at the end, unlike the same mistake in the file.
    EXPECT_EQ(from_option.err,
              "wexo: " + std::string(key) + " is invalid: " + origin_only + " after applying -c/--config\n");
  }
}

}  // namespace hostile_config_test
}  // namespace wexo::cli
