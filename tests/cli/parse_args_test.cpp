#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli.hpp"

namespace wexo::cli {
namespace parse_args_test {

struct ParseCase {
  std::vector<std::string> args;  // without the program name
  // Expected outcome: either a Cli or an error text.
  std::optional<Cli> cli;
  std::string error;
};

Cli make(CliCommand command, std::optional<std::string> profile = std::nullopt, std::vector<std::string> overrides = {},
         bool server_only = false, bool open_browser = true) {
  return Cli{command, std::move(profile), std::move(overrides), server_only, open_browser};
}

const std::string kInvalidEmpty = "invalid --profile value \"\"; use a plain name such as cloud";

TEST(ParseArgs, Table) {
  const std::vector<ParseCase> cases = {
      {{}, make(CliCommand::Run), ""},
      {{"-h"}, make(CliCommand::Help), ""},
      {{"--help"}, make(CliCommand::Help), ""},
      {{"-V"}, make(CliCommand::Version), ""},
      {{"--version"}, make(CliCommand::Version), ""},
      {{"--status"}, make(CliCommand::Status), ""},
      {{"--doctor"}, make(CliCommand::Doctor), ""},
      // Later commands replace earlier ones.
      {{"--help", "--doctor"}, make(CliCommand::Doctor), ""},
      {{"--status", "-V"}, make(CliCommand::Version), ""},
      {{"--help", "--status"}, make(CliCommand::Status), ""},
      // Profiles.
      {{"-p", "cloud"}, make(CliCommand::Run, "cloud"), ""},
      {{"--profile", "my_edge-2"}, make(CliCommand::Run, "my_edge-2"), ""},
      {{"--profile=cloud"}, make(CliCommand::Run, "cloud"), ""},
      {{"-p", "cloud", "-p", "edge"}, make(CliCommand::Run, "edge"), ""},
      {{"-p", "a.b", "-p", "edge"}, std::nullopt, "invalid --profile value \"a.b\"; use a plain name such as cloud"},
      {{"-p", "-c"}, std::nullopt, "-p requires a profile name"},
      {{"-p", "-c", "x=1"}, std::nullopt, "-p requires a profile name"},
      {{"--profile"}, std::nullopt, "--profile requires a profile name"},
      {{"-p"}, std::nullopt, "-p requires a profile name"},
      {{"-p", ""}, std::nullopt, kInvalidEmpty},
      {{"--profile="}, std::nullopt, kInvalidEmpty},
      {{"--profile=a\"b\\c"}, std::nullopt, "invalid --profile value \"a\\\"b\\\\c\"; use a plain name such as cloud"},
      {{"-p", "tab\there"}, std::nullopt, "invalid --profile value \"tab\\there\"; use a plain name such as cloud"},
      {{"-p", "caf\xc3\xa9"}, std::nullopt, "invalid --profile value \"caf\xc3\xa9\"; use a plain name such as cloud"},
      // Overrides.
      {{"-c", "server.address=x"}, make(CliCommand::Run, std::nullopt, {"server.address=x"}), ""},
      {{"-c", "a=1", "--config", "b=2", "--config=c=3"},
       make(CliCommand::Run, std::nullopt, {"a=1", "b=2", "c=3"}),
       ""},
      {{"-c", ""}, make(CliCommand::Run, std::nullopt, {""}), ""},
      {{"--config="}, make(CliCommand::Run, std::nullopt, {""}), ""},
      {{"--config=-x"}, make(CliCommand::Run, std::nullopt, {"-x"}), ""},
      {{"-c", "-x"}, std::nullopt, "-c requires a key=value argument"},
      {{"--config", "-x"}, std::nullopt, "--config requires a key=value argument"},
      {{"-c"}, std::nullopt, "-c requires a key=value argument"},
      // Flags.
      {{"--no-browser", "--no-browser"}, make(CliCommand::Run, std::nullopt, {}, false, false), ""},
      {{"--server-only", "--server-only"}, make(CliCommand::Run, std::nullopt, {}, true), ""},
      {{"--server-only", "--status", "-p", "x"}, make(CliCommand::Status, "x", {}, true), ""},
      // Unknown and unexpected.
      {{"--Status"}, std::nullopt, "unknown option: --Status"},
      {{"--statusx"}, std::nullopt, "unknown option: --statusx"},
      {{"-"}, std::nullopt, "unknown option: -"},
      {{"--"}, std::nullopt, "unknown option: --"},
      {{"--profile"}, std::nullopt, "--profile requires a profile name"},
      {{"status"}, std::nullopt, "unexpected argument: status. Run `wexo --help` for usage."},
      {{""}, std::nullopt, "unexpected argument: . Run `wexo --help` for usage."},
      // Parsing stops at the first error.
      {{"status", "--bogus"}, std::nullopt, "unexpected argument: status. Run `wexo --help` for usage."},
  };
  for (const ParseCase& c : cases) {
    std::vector<std::string> args = {"wexo"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string label;
    for (const auto& a : c.args) label += "[" + a + "]";
    const auto result = parse_args(args);
    if (c.cli) {
      ASSERT_TRUE(result.has_value()) << label << ": " << result.error();
      EXPECT_EQ(*result, *c.cli) << label;
    } else {
      ASSERT_FALSE(result.has_value()) << label;
      EXPECT_EQ(result.error(), c.error) << label;
    }
  }
}

TEST(ParseArgs, ProgramNameIsSkipped) {
  const std::vector<std::string> args = {"--status"};
  const auto result = parse_args(args);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->command, CliCommand::Run);
}

TEST(ValidateProfileName, AcceptsPlainNamesOnly) {
  EXPECT_EQ(validate_profile_name("Cloud_2-x").value(), "Cloud_2-x");
  EXPECT_FALSE(validate_profile_name("a/b").has_value());
  EXPECT_FALSE(validate_profile_name("a b").has_value());
  EXPECT_EQ(validate_profile_name("\x1b[31m").error(),
            "invalid --profile value \"\\u{1b}[31m\"; use a plain name such as cloud");
}

}  // namespace parse_args_test
}  // namespace wexo::cli
