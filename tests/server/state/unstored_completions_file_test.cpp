// UnstoredCompletionsFile: the ids a stop writes are what the next start reads, in the room the file
// reserved when it opened; one Server at a time holds it.
#include <gtest/gtest.h>

#include <filesystem>

#include "server/state/unstored_completions_file.hpp"
#include "tests/support/temp_dir.hpp"

namespace wexo::server {
namespace unstored_completions_file_test {

TEST(UnstoredCompletionsFile, WhatAStopWritesTheNextStartReadsInTheRoomReservedAtOpen) {
  wexo::testing::TempDir folder;
  const std::vector<Uuid> ids{Uuid::new_v4(), Uuid::new_v4(), Uuid::new_v4()};
  {
    auto opened = UnstoredCompletionsFile::open(folder.path());
    ASSERT_TRUE(opened) << opened.error();
    const auto& file = *opened;
    EXPECT_EQ(std::filesystem::file_size(file->path()), UnstoredCompletionsFile::kReservedBytes);
    EXPECT_TRUE(file->read().empty());
    ASSERT_TRUE(file->write(ids));
    EXPECT_EQ(file->read(), ids);
    // A second Server with the same home folder does without it.
    auto second = UnstoredCompletionsFile::open(folder.path());
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().find("is held by another process"), std::string::npos) << second.error();
    // A shorter list replaces a longer one whole; the file keeps its size.
    ASSERT_TRUE(file->write({ids[2]}));
    EXPECT_EQ(file->read(), std::vector<Uuid>{ids[2]});
    EXPECT_EQ(std::filesystem::file_size(file->path()), UnstoredCompletionsFile::kReservedBytes);
    ASSERT_TRUE(file->write(ids));
  }
  // The next start.
  auto reopened = UnstoredCompletionsFile::open(folder.path());
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_EQ((*reopened)->read(), ids);
  ASSERT_TRUE((*reopened)->write({}));
  EXPECT_TRUE((*reopened)->read().empty());
  // As many ids as may wait at once fit in the reserved room.
  std::vector<Uuid> most(UnstoredCompletionsFile::kMaxIds);
  for (Uuid& id : most) id = Uuid::new_v4();
  ASSERT_TRUE((*reopened)->write(most));
  EXPECT_EQ((*reopened)->read(), most);
  EXPECT_EQ(std::filesystem::file_size((*reopened)->path()), UnstoredCompletionsFile::kReservedBytes);
}

}  // namespace unstored_completions_file_test
}  // namespace wexo::server
