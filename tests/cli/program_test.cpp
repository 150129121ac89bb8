#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli.hpp"
#include "cli/program.hpp"

namespace wexo::cli {
namespace {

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

TEST(Program, PlainRunDescribesTheDefaultRoles) {
  const Outcome r = run({});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Server         in this process, at http://127.0.0.1:6790"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("ws://127.0.0.1:6790/v1/agent-gateway/connect"), std::string::npos) << r.out;
  const Outcome server_only = run({"--server-only"});
  EXPECT_NE(server_only.out.find("Agent Gateway  not started (--server-only)"), std::string::npos);
}

}  // namespace
}  // namespace wexo::cli
