/*
 * Checks URL parsing and the library version gate as plain function calls, with no database
 * opened. Accepted URLs are compared with the options they yield, refused ones by error kind and
 * by what the message leaves out.
 */
#include "common/sql/sqlite_options.hpp"

#include <gtest/gtest.h>

namespace wexo::sql {
namespace sqlite_options_test {

TEST(SqliteUrl, ReadsTheAcceptedForms) {
  struct Case {
    std::string_view url;
    bool in_memory;
    // Not compared when in_memory is true, so those rows leave it empty.
    std::string_view filename;
    SqliteOpenMode mode;
  };
  const Case cases[] = {
      {"sqlite::memory:", true, "", SqliteOpenMode::read_write_create},
      {"sqlite://:memory:", true, "", SqliteOpenMode::read_write_create},
      {"sqlite:///home/u/.wexo/wexo.sqlite", false, "/home/u/.wexo/wexo.sqlite", SqliteOpenMode::read_write_create},
      {"sqlite:data.db", false, "data.db", SqliteOpenMode::read_write_create},
      {"sqlite://data.db?mode=ro", false, "data.db", SqliteOpenMode::read_only},
      {"sqlite:///tmp/a%20b.db?mode=rw&cache=shared", false, "/tmp/a b.db", SqliteOpenMode::read_write},
      {"sqlite:x.db?mode=memory", true, "", SqliteOpenMode::read_write_create},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto options = parse_sqlite_url(c.url);
    ASSERT_TRUE(options.has_value()) << options.error().message;
    EXPECT_EQ(options->in_memory, c.in_memory);
    if (!c.in_memory) {
      EXPECT_EQ(options->filename, c.filename);
    }
    EXPECT_EQ(options->mode, c.mode);
  }
  // Parsing keeps the vfs name as text.
  auto shared = parse_sqlite_url("sqlite:///tmp/x.db?cache=shared&immutable=true&vfs=unix-none");
  ASSERT_TRUE(shared.has_value());
  EXPECT_TRUE(shared->shared_cache);
  EXPECT_TRUE(shared->immutable);
  EXPECT_EQ(shared->vfs, "unix-none");
}

TEST(SqliteUrl, RefusesWhatTheDriverDoesNotKnowWithoutRepeatingTheUrl) {
  const std::string_view cases[] = {
      "sqlite:",                         // no file
      "sqlite://",                       // no file
      "sqlite:///x.db?mode=banana",      // unknown mode
      "sqlite:///x.db?secret=hunter22",  // unknown option
      "sqlite:///x%zz.db",               // bad escape
      "postgres://h/db",
  };
  for (auto url : cases) {
    SCOPED_TRACE(url);
    auto options = parse_sqlite_url(url);
    ASSERT_FALSE(options.has_value());
    EXPECT_EQ(options.error().kind, ErrorKind::configuration);
    EXPECT_EQ(options.error().message.find(url), std::string::npos);
    // The check above only catches the whole URL; a message quoting just the option's value would
    // get past it.
    EXPECT_EQ(options.error().message.find("hunter22"), std::string::npos);
  }
}

TEST(SqliteUrl, RefusesLibrariesOlderThan3_38) {
  // SQLite numbers a version as major * 1000000 + minor * 1000 + patch, so 3037002 is 3.37.2.
  EXPECT_FALSE(check_sqlite_version(3037002).has_value());
  EXPECT_EQ(check_sqlite_version(3037002).error().message,
            "SQLite 3.38.0 or newer is required, this library is 3.37.2");
  // The minimum itself is accepted.
  EXPECT_TRUE(check_sqlite_version(3038000).has_value());
  EXPECT_TRUE(check_sqlite_version(3046000).has_value());
}

}  // namespace sqlite_options_test
}  // namespace wexo::sql
