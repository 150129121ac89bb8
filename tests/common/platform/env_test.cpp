#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/platform/env.hpp"
#include "common/platform/home.hpp"
#include "tests/support/env_guard.hpp"

namespace wexo {
namespace env_test {

using wexo::testing::EnvGuard;

std::filesystem::path temp_file(const std::string& name, const std::string& content) {
  auto path = std::filesystem::temp_directory_path() / ("wexo-env-test-" + std::to_string(::getpid()) + "-" + name);
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

TEST(WexoHomeDir, FollowsHomeThenUserProfile) {
  struct Case {
    std::optional<std::string> home;
    std::optional<std::string> userprofile;
    std::optional<std::string> expected;  // none: the error
  };
  const Case cases[] = {
      {"/home/ann", "C:/Users/ann", "/home/ann/.wexo"},
      {std::nullopt, "/users/bob", "/users/bob/.wexo"},
      {"", "/users/bob", ".wexo"},
      {"  /spaced  ", std::nullopt, "  /spaced  /.wexo"},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EnvGuard env;
    env.set("HOME", c.home);
    env.set("USERPROFILE", c.userprofile);
    const auto result = wexo_home_dir();
    if (c.expected) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(result->string(), *c.expected);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), "HOME is not set, so Wexo cannot locate ~/.wexo.");
    }
  }
}

TEST(ReadEnvOrFile, Table) {
  const auto token_file = temp_file("token", "\n\n  tok-123 \n");
  const auto empty_file = temp_file("empty", "");
  const auto blank_file = temp_file("blank", " \n\t ");
  const std::string missing = (std::filesystem::temp_directory_path() / "wexo-missing-file").string();
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> file;
    std::optional<std::string> expected;
    std::string error;  // when not empty, the expected error
  };
  const Case cases[] = {
      {"  direct  ", std::nullopt, "direct", ""},
      {"   ", token_file.string(), "tok-123", ""},
      {std::nullopt, "  " + token_file.string() + " ", "tok-123", ""},
      {"value", missing, "value", ""},
      {std::nullopt, std::nullopt, std::nullopt, ""},
      {"", "  ", std::nullopt, ""},
      {std::nullopt, missing, std::nullopt, "WEXO_TEST_SECRET_FILE could not be read: No such file or directory"},
      {std::nullopt, empty_file.string(), std::nullopt, "WEXO_TEST_SECRET_FILE is empty"},
      {std::nullopt, blank_file.string(), std::nullopt, "WEXO_TEST_SECRET_FILE is empty"},
  };
  for (const Case& c : cases) {
    EnvGuard env;
    env.set("WEXO_TEST_SECRET", c.value);
    env.set("WEXO_TEST_SECRET_FILE", c.file);
    const auto result = read_env_or_file("WEXO_TEST_SECRET");
    if (c.error.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(*result, c.expected);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
    }
  }
  std::filesystem::remove(token_file);
  std::filesystem::remove(empty_file);
  std::filesystem::remove(blank_file);
}

}  // namespace env_test
}  // namespace wexo
