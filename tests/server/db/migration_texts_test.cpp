// The embedded migration texts of both sets: the exact bytes of the .sql files, in their required
// form, with the versions and descriptions the history records.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "server/db/migrate.hpp"
#include "server/db/migration_sets.hpp"

namespace wexo::server::db {
namespace migration_texts_test {

using Entries = std::vector<std::pair<std::int64_t, std::string>>;

// Checks the migration texts built into the program against two sources: the lists of versions and
// descriptions written here, and the .sql files in the source tree. sets() gives one entry per
// dialect, and each parameterized test runs once on each; the folder name picks the directory and
// also names the test. A new migration therefore needs its file, a new build and a line in
// expected, in the same order as the set. The plain tests at the end cover the text that both sets
// share and the checksum itself.
struct MigrationSet {
  const char* folder;
  std::span<const Migration> (*migrations)();
  Entries expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MigrationSet. Without it, failures would print the raw bytes of the parameter.
void PrintTo(const MigrationSet& set, std::ostream* out) { *out << set.folder; }

// The list is built at the first call and lives until the program ends. Versions rise but have
// gaps, such as 9 to 39 in sqlite, and one number can mean different things: 2 is "project
// ownership" in sqlite and "single connected session" in postgres.
const std::vector<MigrationSet>& sets() {
  static const std::vector<MigrationSet> all{
      {"sqlite",
       sqlite_migrations,
       {{1, "runtime"},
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
        {42, "app ids"},
        {43, "endpoint resolution indexes"},
        {44, "endpoint resolution ordered indexes"},
        {45, "profile resolution ordered indexes"},
        {46, "trace span type check"},
        {47, "direct traces outside the endpoint index"},
        {48, "server instances"}}},
      {"postgres",
       postgres_migrations,
       {{1, "runtime"},
        {2, "single connected session"},
        {3, "projects"},
        {4, "project rpc"},
        {7, "remove profile instructions"},
        {9, "publishable project keys"},
        {12, "provider connections"},
        {13, "drop project publishable keys"},
        {14, "project agent api keys"},
        {15, "project api keys and gateway credentials"},
        {16, "restore api key permissions"},
        {17, "agent profile runtime"},
        {18, "profile provider keys"},
        {19, "provider stock"},
        {20, "project provider sources"},
        {25, "remove game permission"},
        {26, "project runtime extensions"},
        {27, "runtime launch channels"},
        {28, "remove dashboard auth"},
        {29, "project ownership"},
        {30, "agent gateway enrollments"},
        {31, "agent gateway enrollment lifecycle"},
        {32, "runtime deployments and releases"},
        {33, "guest projects"},
        {34, "embedding profile capability"},
        {35, "agent gateway machine authorization"},
        {36, "api key embedding permission"},
        {37, "trace observations and scores"},
        {38, "runtime comparisons"},
        {39, "runtime deployment apply states"},
        {41, "runtime distributions"},
        {42, "app ids"},
        {43, "endpoint resolution indexes"},
        {44, "endpoint resolution ordered indexes"},
        {45, "profile resolution ordered indexes"},
        {47, "direct traces outside the endpoint index"},
        {48, "server instances"}}},
  };
  return all;
}

std::filesystem::path migrations_folder(const char* dialect) {
  return std::filesystem::path(WEXO_SOURCE_DIR) / "server/db/migrations" / dialect;
}

// Binary mode keeps the line endings as they are on every platform. A file that cannot be opened
// gives an empty string and no error, so the caller checks that it exists first.
std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class MigrationTexts : public ::testing::TestWithParam<MigrationSet> {};

TEST_P(MigrationTexts, VersionsAndDescriptions) {
  Entries got;
  for (const auto& m : GetParam().migrations()) got.emplace_back(m.version, std::string(m.description));
  // Comparing the whole lists also catches a migration that is missing, added or out of order.
  EXPECT_EQ(got, GetParam().expected);
}

TEST_P(MigrationTexts, EmbeddedBytesEqualTheFilesAndUseCrLf) {
  const auto folder = migrations_folder(GetParam().folder);
  const auto set = GetParam().migrations();
  // Counting the files finds one that was never embedded; the loop over the set below cannot
  // notice it.
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".sql") ++files;
  }
  EXPECT_EQ(files, set.size()) << "build again: the build embeds the .sql files";

  for (const auto& m : set) {
    SCOPED_TRACE(m.version);
    std::string name = std::string(m.description);
    std::replace(name.begin(), name.end(), ' ', '_');
    // The file name follows from the entry: version 2, "project ownership", becomes
    // 0002_project_ownership.sql. A changed description thus needs a renamed file.
    const auto path = folder / fmt::format("{:04d}_{}.sql", m.version, name);
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_EQ(read_bytes(path), m.sql) << "build again: the build embeds the .sql files";

    // Must come before the substr, because size() - 2 is unsigned and would wrap around for a
    // shorter text.
    ASSERT_GE(m.sql.size(), 2u);
    EXPECT_EQ(m.sql.substr(m.sql.size() - 2), "\r\n");
    // Each LF needs a CR before it and each CR an LF after it. In "a\r\r\n" the LF passes, but the
    // CR at 1 is followed by another CR and fails. The bounds tests keep both looks inside the
    // text.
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

INSTANTIATE_TEST_SUITE_P(BothSets, MigrationTexts, ::testing::ValuesIn(sets()),
                         [](const auto& info) { return std::string(info.param.folder); });

// The version must be in the set, since the search result is dereferenced directly. The reference
// points to the set's own element, not into the span, so it outlives the call.
const Migration& find(std::span<const Migration> set, std::int64_t version) {
  return *std::find_if(set.begin(), set.end(), [&](const auto& m) { return m.version == version; });
}

// The same migration has number 2 in one set and 29 in the other, so an edit to one file has to be
// made in both.
TEST(MigrationTexts, ProjectOwnershipIsOneTextInBothSets) {
  const auto& sqlite = find(sqlite_migrations(), 2);
  const auto& postgres = find(postgres_migrations(), 29);
  EXPECT_EQ(sqlite.description, postgres.description);
  EXPECT_EQ(sqlite.sql, postgres.sql);
  EXPECT_EQ(migration_checksum(sqlite.sql), migration_checksum(postgres.sql));
}

TEST(MigrationTexts, ChecksumIsSha384OfTheText) {
  // FIPS 180-2 test vector.
  const auto digest = migration_checksum("abc");
  // The first eight bytes and the last one, index 47 of 48, stand for the whole digest.
  const std::array<std::uint8_t, 8> head{0xcb, 0x00, 0x75, 0x3f, 0x45, 0xa3, 0x5e, 0x8b};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), digest.begin()));
  EXPECT_EQ(digest[47], 0xa7);
  // Line endings count towards the checksum, so a file converted from CR LF to LF would no longer
  // match a history that recorded the old text.
  EXPECT_NE(migration_checksum("a\r\n"), migration_checksum("a\n"));
}

}  // namespace migration_texts_test
}  // namespace wexo::server::db
