/*
 * Checks that ensuring the registry creates a private folder and an empty registry file when there
 * is none, and leaves whatever already has that name as it is. Each test works in its own
 * temporary folder and looks at the result on disk.
 */
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "gateway/providers_registry.hpp"
#include "tests/support/temp_dir.hpp"

namespace wexo::gateway {
namespace providers_registry_test {

namespace fs = std::filesystem;
using wexo::testing::TempDir;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ProvidersRegistry, CreatesTheEmptyRegistryAsASecretFile) {
  TempDir dir;
  const fs::path home = dir.path() / ".wexo";
  auto path = ensure_providers_registry(home);
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(*path, home / "providers.json");
  EXPECT_EQ(slurp(*path), "{}\n");
  // The mask keeps the permission bits and drops the file type. Only the owner may read and write
  // the file (0600) or enter the folder (0700).
  struct stat info {};
  ASSERT_EQ(::stat(path->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(home.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(ProvidersRegistry, LeavesAnExistingEntryAlone) {
  TempDir dir;
  const std::string registry = R"({"providers":[{"key":"local","type":"llama"}]})";
  std::ofstream(dir.path() / "providers.json", std::ios::binary) << registry;
  auto path = ensure_providers_registry(dir.path());
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(slurp(*path), registry);

  // Even a folder of that name counts as existing: it is neither read nor replaced.
  TempDir other;
  fs::create_directory(other.path() / "providers.json");
  ASSERT_TRUE(ensure_providers_registry(other.path()).has_value());
  EXPECT_TRUE(fs::is_directory(other.path() / "providers.json"));
}

TEST(ProvidersRegistry, ReportsAFolderThatCannotBeCreated) {
  TempDir dir;
  // A plain file stands where a parent folder is needed, so creating .wexo below it fails with the
  // system's "Not a directory" whatever rights the user has.
  std::ofstream(dir.path() / "file") << "x";
  auto path = ensure_providers_registry(dir.path() / "file" / ".wexo");
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error(), (dir.path() / "file" / ".wexo").string() + " could not be created: Not a directory");
}

}  // namespace providers_registry_test
}  // namespace wexo::gateway
