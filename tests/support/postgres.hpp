#pragma once
// Access to the throwaway PostgreSQL server that `make test` starts (WEXO_TEST_PG_URL).

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace wexo::testing {

// The server URL, or none when the tests run without PostgreSQL. Under CI=true a missing URL fails
// the calling test instead, so CI can never skip the PostgreSQL dialect by accident.
std::optional<std::string> postgres_url();

// A fresh, empty database on the test server, dropped when the object goes away.
class ScratchPostgresDatabase {
 public:
  explicit ScratchPostgresDatabase(const std::string& server_url);
  ~ScratchPostgresDatabase();
  ScratchPostgresDatabase(const ScratchPostgresDatabase&) = delete;
  ScratchPostgresDatabase& operator=(const ScratchPostgresDatabase&) = delete;

  const std::string& url() const { return url_; }
  const std::string& name() const { return name_; }
  // Drops the database while others are connected to it (their sessions are ended), and creates an
  // empty one of the same name.
  void drop() const;
  void create_again() const;

 private:
  std::string server_url_;
  std::string name_;
  std::string url_;
};

}  // namespace wexo::testing

// Skips the test when no PostgreSQL is configured (fails it under CI) and binds its URL to `var`.
#define WEXO_REQUIRE_POSTGRES(var)                                           \
  auto var##_optional = ::wexo::testing::postgres_url();                     \
  if (!var##_optional) {                                                     \
    if (::testing::Test::HasFailure()) return;                               \
    GTEST_SKIP() << "WEXO_TEST_PG_URL is not set; PostgreSQL tests skipped"; \
  }                                                                          \
  const std::string var = *var##_optional
