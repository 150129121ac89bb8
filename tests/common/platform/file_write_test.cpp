#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/platform/file_read.hpp"
#include "common/platform/file_write.hpp"
#include "tests/support/file_size_limit.hpp"
#include "tests/support/temp_dir.hpp"

namespace wexo {
namespace file_write_test {

namespace fs = std::filesystem;
using wexo::testing::FileSizeLimit;
using wexo::testing::TempDir;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Everything in the folder, so tests can see that no temp file stayed behind.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FileWrite, CreatesMissingFoldersAndWritesEveryMode) {
  for (FileWriteMode mode : {FileWriteMode::replace, FileWriteMode::secret, FileWriteMode::in_place}) {
    TempDir dir;
    const fs::path target = dir.path() / "a" / "b" / "file.txt";
    ASSERT_TRUE(write_file_with_parents(target, "first", mode).has_value());
    EXPECT_EQ(slurp(target), "first");
    ASSERT_TRUE(write_file_with_parents(target, "second\n", mode).has_value());
    EXPECT_EQ(slurp(target), "second\n");
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"file.txt"});
  }
}

TEST(FileWrite, SecretFilesAre0600AndTheirNewFolders0700) {
  TempDir dir;
  const mode_t old_mask = ::umask(022);
  const fs::path target = dir.path() / "home" / ".wexo" / "providers.json";
  auto written = write_file_with_parents(target, "{}\n", FileWriteMode::secret);
  ::umask(old_mask);
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(mode_of(target.parent_path()), 0700u);
  EXPECT_EQ(mode_of(target.parent_path().parent_path()), 0700u);
  // An existing folder keeps its own permissions.
  EXPECT_EQ(mode_of(dir.path()), 0700u);  // mkdtemp's
}

TEST(FileWrite, ReplacingKeepsThePermissionsOfTheReplacedFile) {
  TempDir dir;
  const fs::path target = dir.path() / "private.txt";
  put(target, "old");
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(write_file_with_parents(target, "new", FileWriteMode::replace).has_value());
  EXPECT_EQ(slurp(target), "new");
  EXPECT_EQ(mode_of(target), 0600u);
  // A secret file is 0600 whatever it replaced.
  fs::permissions(target,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(write_file_with_parents(target, "secret", FileWriteMode::secret).has_value());
  EXPECT_EQ(mode_of(target), 0600u);
}

TEST(FileWrite, ReplacingReplacesASymbolicLinkInsteadOfWritingThroughIt) {
  TempDir dir;
  const fs::path elsewhere = dir.path() / "elsewhere";
  put(elsewhere, "untouched");
  const fs::path target = dir.path() / "config.toml";
  fs::create_symlink(elsewhere, target);
  for (FileWriteMode mode : {FileWriteMode::replace, FileWriteMode::secret}) {
    ASSERT_TRUE(write_file_with_parents(target, "new", mode).has_value());
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(slurp(target), "new");
    EXPECT_EQ(slurp(elsewhere), "untouched");
  }
}

TEST(FileWrite, APlantedTempNameIsNeitherFollowedNorReused) {
  TempDir dir;
  const fs::path target = dir.path() / "providers.json";
  const fs::path victim = dir.path() / "victim";
  put(target, "old");
  put(victim, "victim");
  const fs::path temp = dir.path() / ".providers.json.tmp-planted";
  for (bool as_link : {true, false}) {
    if (as_link) {
      fs::create_symlink(victim, temp);
    } else {
      put(temp, "planted");
    }
    auto result = detail::write_file_through_temp(target, temp, "new", FileWriteMode::secret);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), target.string() + " could not be opened: File exists");
    EXPECT_EQ(slurp(target), "old");
    EXPECT_EQ(slurp(victim), "victim");
    fs::remove(temp);
  }
}

TEST(FileWrite, AFailedRenameRemovesTheTempFileAndKeepsTheTarget) {
  TempDir dir;
  const fs::path target = dir.path() / "config.toml";
  fs::create_directories(target / "occupied");  // a non-empty folder cannot be replaced by a file
  auto result = write_file_with_parents(target, "text", FileWriteMode::replace);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with(target.string() + " could not be replaced: ")) << result.error();
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.toml"});
  EXPECT_TRUE(fs::is_directory(target / "occupied"));
}

TEST(FileWrite, AFailedWriteKeepsTheOldContentExceptInPlace) {
  // The temp-file modes keep the old file and remove their temp file; writing in place leaves a
  // torn file, which is why it is not the default.
  struct Case {
    FileWriteMode mode;
    std::string left;
  };
  for (const Case& c : {Case{FileWriteMode::replace, "old content"}, Case{FileWriteMode::secret, "old content"},
                        Case{FileWriteMode::in_place, "a lo"}}) {
    TempDir dir;
    const fs::path target = dir.path() / "config.toml";
    put(target, "old content");
    Result<void, std::string> result;
    {
      FileSizeLimit limit(4);
      result = write_file_with_parents(target, "a longer new content", c.mode);
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), target.string() + " could not be written: File too large");
    EXPECT_EQ(slurp(target), c.left);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.toml"});
  }
}

TEST(FileWrite, FolderAndOpenFailures) {
  TempDir dir;
  put(dir.path() / "plain", "x");
  auto below_file = write_file_with_parents(dir.path() / "plain" / "sub" / "f", "x");
  ASSERT_FALSE(below_file.has_value());
  EXPECT_EQ(below_file.error(), (dir.path() / "plain" / "sub").string() + " could not be created: Not a directory");

  if (::geteuid() != 0) {  // root ignores folder permissions
    const fs::path locked = dir.path() / "locked";
    fs::create_directory(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    auto opened = write_file_with_parents(locked / "f", "x", FileWriteMode::secret);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), (locked / "f").string() + " could not be opened: Permission denied");
    auto created = write_file_with_parents(locked / "sub" / "f", "x");
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error(), (locked / "sub").string() + " could not be created: Permission denied");
  }
}

TEST(FileRead, TellsAMissingFileFromAnUnreadableOne) {
  TempDir dir;
  put(dir.path() / "text", "héllo\n");
  put(dir.path() / "binary", std::string("\xff\xfe", 2));
  auto text = read_text_file_if_exists(dir.path() / "text");
  ASSERT_TRUE(text.has_value() && text->has_value());
  EXPECT_EQ(**text, "héllo\n");
  auto missing = read_text_file_if_exists(dir.path() / "missing");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
  auto binary = read_text_file_if_exists(dir.path() / "binary");
  ASSERT_FALSE(binary.has_value());
  EXPECT_EQ(binary.error(), "stream did not contain valid UTF-8");
  auto folder = read_text_file_if_exists(dir.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), "Is a directory");
  auto below_file = read_text_file_if_exists(dir.path() / "text" / "x");
  ASSERT_FALSE(below_file.has_value());
  EXPECT_EQ(below_file.error(), "Not a directory");
}

}  // namespace file_write_test
}  // namespace wexo
