#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli.hpp"
#include "cli/program.hpp"
#include "tests/support/config_file_state.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/temp_home.hpp"

namespace wexo::cli {
namespace program_test {

namespace fs = std::filesystem;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome run(std::vector<std::string> args) {
  args.insert(args.begin(), "wexo");
  std::ostringstream out;
  std::ostringstream err;
  const int status = run_program(args, out, err);
  return {status, out.str(), err.str()};
}

TEST(Program, VersionPrintsNameAndVersion) {
  for (const char* option : {"--version", "-V"}) {
    const Outcome r = run({option});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "wexo 0.1.12\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(Program, HelpPrintsTheUsageTextByteForByte) {
  const std::string expected =
      "wexo\n"
      "\n"
      "Run a Wexo Agent Endpoint Runtime.\n"
      "\n"
      "Usage:\n"
      "  wexo                   Start the configured Server, Agent Gateway, or both\n"
      "  wexo --status          Show configured runtime and Agent Gateway state\n"
      "  wexo --doctor          Diagnose local setup\n"
      "Configuration:\n"
      "  ~/.wexo/config.toml    Created with local Server and Agent Gateway defaults\n"
      "  ~/.wexo/providers.json Runtime provider registry loaded by the Agent Gateway\n"
      "  server.address         Local or remote Wexo Server origin\n"
      "  gateway.address        Local Agent Gateway origin\n"
      "  -p, --profile <name>   Use ~/.wexo/<name>.toml instead of the base config\n"
      "  -c, --config <key=value>\n"
      "                         Override a configuration value for this run. Use a\n"
      "                         dotted path such as server.address. Values are parsed\n"
      "                         as TOML, or used as strings when unquoted.\n"
      "\n"
      "Options:\n"
      "  --no-browser           Compatibility option. Interactive Start opens the\n"
      "                         Dashboard only when you press B; headless Start never\n"
      "                         opens it automatically.\n"
      "  --server-only          Start the Server without the configured Agent Gateway.\n"
      "                         SDKs use this option for an embedded local Server.\n"
      "  -h, --help             Show help\n"
      "  -V, --version          Show version\n";
  for (const char* option : {"--help", "-h"}) {
    const Outcome r = run({option});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 27);
}

TEST(Program, ParseErrorGoesToStderrWithExitOne) {
  const Outcome r = run({"status"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "wexo: unexpected argument: status. Run `wexo --help` for usage.\n");
}

// Runs that load the configuration get a fresh HOME.
class ProgramRun : public ::testing::Test {
 protected:
  fs::path wexo() const { return home_.wexo(); }

  wexo::testing::TempHome home_;
};

// A plain run goes to the launcher: tests/cli/launcher/launcher_run_test.cpp and
// tests/program/runs/server_run_test.cpp run the roles that serve until interrupted.
TEST_F(ProgramRun, ServerOnlyWithARemoteServerEndsWithStatusOneBeforeStarting) {
  const wexo::testing::ProcessOutcome server_only =
      wexo::testing::run_process(WEXO_BINARY_PATH, {"-c", "server.address=https://203.0.113.10", "--server-only"});
  EXPECT_EQ(server_only.exit_status, 1);
  EXPECT_EQ(server_only.out, "");
  EXPECT_EQ(server_only.err, "wexo: --server-only requires a configured local Server\n");
  EXPECT_EQ(test::file_state(wexo() / "config.toml").bytes, test::kDefaultConfigText);
}

TEST_F(ProgramRun, LoadFailuresEndWithStatusOne) {
  // Help and version load nothing.
  EXPECT_EQ(run({"--help", "-p", "missing"}).status, 0);
  EXPECT_EQ(run({"-V", "-c", "x"}).status, 0);
  EXPECT_FALSE(fs::exists(wexo()));

  const Outcome bad_override = run({"-c", "x"});
  EXPECT_EQ(bad_override.status, 1);
  EXPECT_EQ(bad_override.out, "");
  EXPECT_EQ(bad_override.err, "wexo: configuration override must use key=value\n");

  for (const char* command : {"--status", "--doctor"}) {
    const Outcome r = run({command, "-p", "missing"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "wexo: Wexo configuration profile " + (wexo() / "missing.toml").string() + " was not found\n");
  }
  // The default file written before the override failed stays.
  EXPECT_EQ(test::file_state(wexo() / "config.toml").bytes, test::kDefaultConfigText);
}

// The built program itself, with HOME pointing at a fresh folder. --status loads (and creates) the
// configuration like a run, then ends.
TEST_F(ProgramRun, BinaryCreatesTheDefaultFilesOnceAndNeverAgain) {
  const wexo::testing::ProcessOutcome first = wexo::testing::run_process(WEXO_BINARY_PATH, {"--status"});
  ASSERT_EQ(first.exit_status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  const test::FileState config = test::file_state(wexo() / "config.toml");
  const test::FileState registry = test::file_state(wexo() / "providers.json");
  EXPECT_EQ(config.bytes, test::kDefaultConfigText);
  EXPECT_EQ(registry.bytes, "{}\n");

  const wexo::testing::ProcessOutcome second = wexo::testing::run_process(WEXO_BINARY_PATH, {"--status"});
  ASSERT_EQ(second.exit_status, 0) << second.err;
  EXPECT_EQ(second.out, first.out);
  EXPECT_EQ(test::file_state(wexo() / "config.toml"), config);
  EXPECT_EQ(test::file_state(wexo() / "providers.json"), registry);
}

TEST_F(ProgramRun, BinaryReportsAMissingProfileAndCreatesNothing) {
  const wexo::testing::ProcessOutcome r = wexo::testing::run_process(WEXO_BINARY_PATH, {"-p", "cloud"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "wexo: Wexo configuration profile " + (wexo() / "cloud.toml").string() + " was not found\n");
  EXPECT_TRUE(fs::is_empty(home_.home()));
}

}  // namespace program_test
}  // namespace wexo::cli
