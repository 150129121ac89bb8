// The embedded migration texts: the exact bytes of the .sql files, in their required form.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "server/db/migrate.hpp"
#include "server/db/migration_sets.hpp"

namespace wexo::server::db {
namespace {

std::filesystem::path migrations_folder() {
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path() /
         "server/db/migrations/sqlite";
}

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SqliteMigrationTexts, VersionsAndDescriptions) {
  std::vector<std::pair<std::int64_t, std::string>> got;
  for (const auto& m : sqlite_migrations()) got.emplace_back(m.version, std::string(m.description));
  const std::vector<std::pair<std::int64_t, std::string>> expected{
      {1, "runtime"},
      {2, "project ownership"},
      {3, "agent gateway enrollments"},
      {4, "runtime deployments and releases"},
      {5, "guest projects"},
      {6, "embedding profile capability"},
      {7, "agent gateway machine authorization"},
      {8, "trace observations and scores"},
      {9, "runtime comparisons"},
      {39, "runtime deployment apply states"},
      {40, "runtime deployment apply state uuid"},
      {41, "runtime distributions"},
      {42, "app ids"}};
  EXPECT_EQ(got, expected);
}

TEST(SqliteMigrationTexts, EmbeddedBytesEqualTheFilesAndUseCrLf) {
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(migrations_folder())) {
    if (entry.path().extension() == ".sql") ++files;
  }
  EXPECT_EQ(files, sqlite_migrations().size()) << "run server/db/migrations/embed.py";

  for (const auto& m : sqlite_migrations()) {
    SCOPED_TRACE(m.version);
    std::string name = std::string(m.description);
    std::replace(name.begin(), name.end(), ' ', '_');
    const auto path = migrations_folder() / fmt::format("{:04d}_{}.sql", m.version, name);
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_EQ(read_bytes(path), m.sql) << "run server/db/migrations/embed.py";

    ASSERT_GE(m.sql.size(), 2u);
    EXPECT_EQ(m.sql.substr(m.sql.size() - 2), "\r\n");
    for (std::size_t i = 0; i < m.sql.size(); ++i) {
      if (m.sql[i] == '\n') {
        EXPECT_TRUE(i > 0 && m.sql[i - 1] == '\r') << "bare LF at " << i;
      }
      if (m.sql[i] == '\r') {
        EXPECT_TRUE(i + 1 < m.sql.size() && m.sql[i + 1] == '\n') << "bare CR at " << i;
      }
    }
  }
}

TEST(SqliteMigrationTexts, ChecksumIsSha384OfTheText) {
  // FIPS 180-2 test vector.
  const auto digest = migration_checksum("abc");
  const std::array<std::uint8_t, 8> head{0xcb, 0x00, 0x75, 0x3f, 0x45, 0xa3, 0x5e, 0x8b};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), digest.begin()));
  EXPECT_EQ(digest[47], 0xa7);
  EXPECT_NE(migration_checksum("a\r\n"), migration_checksum("a\n"));
}

}  // namespace
}  // namespace wexo::server::db
