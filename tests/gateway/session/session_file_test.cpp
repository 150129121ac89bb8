#include "gateway/session/session_file.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace wexo::gateway {
namespace session_file_test {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

const MachineIdentity& identity() {
  static const MachineIdentity generated = MachineIdentity::generate().value();
  return generated;
}

GatewaySessionRecord new_record() { return GatewaySessionRecord::create(identity(), 1'700'000'000).value(); }

TEST(GatewaySessionFile, ANewRecordIsWrittenExactlyAndPrivately) {
  wexo::testing::TempDir dir;
  const fs::path path = dir.path() / "state" / "nested" / "session.json";
  ASSERT_TRUE(write_gateway_session_file(path, new_record()).has_value());
  const std::string expected = R"({"version":5,"session":{"identity":{"machineId":")" + identity().machine_id +
                               R"(","publicKey":")" + identity().public_key + R"(","privateKeyPkcs8":")" +
                               identity().private_key_pkcs8 + R"("},"createdAtUnix":1700000000}})";
  EXPECT_EQ(slurp(path), expected);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(names_in(path.parent_path()), std::vector<std::string>{"session.json"});
}

TEST(GatewaySessionFile, FieldsComeInRecordOrder) {
  wexo::testing::TempDir dir;
  GatewaySessionRecord record = new_record();
  record.gateway_id = "gw-1";
  record.pairing = PairingSummary{Uuid::parse("12345678-1234-4234-8234-123456789abc").value(), "https://x/pair"};
  const fs::path path = dir.path() / "session.json";
  ASSERT_TRUE(write_gateway_session_file(path, record).has_value());
  const std::string text = slurp(path);
  const auto gateway = text.find(R"("gatewayId":"gw-1")");
  const auto created = text.find(R"("createdAtUnix":1700000000)");
  const auto pairing =
      text.find(R"("pairing":{"requestId":"12345678-1234-4234-8234-123456789abc","authUrl":"https://x/pair"})");
  ASSERT_NE(gateway, std::string::npos) << text;
  ASSERT_NE(pairing, std::string::npos) << text;
  EXPECT_LT(gateway, created);
  EXPECT_LT(created, pairing);
}

// A file whose name already ends in ".tmp", and a temp file left by an earlier crash, change nothing.
TEST(GatewaySessionFile, ReplacesTheTargetWithoutTouchingOtherFiles) {
  wexo::testing::TempDir dir;
  const fs::path path = dir.path() / "session.tmp";
  std::ofstream(path) << "old";
  std::ofstream(dir.path() / "session.tmp.tmp") << "left over";
  ASSERT_TRUE(write_gateway_session_file(path, new_record()).has_value());
  EXPECT_NE(slurp(path), "old");
  EXPECT_EQ(slurp(dir.path() / "session.tmp.tmp"), "left over");
  EXPECT_EQ(names_in(dir.path()).size(), 2u);
}

TEST(GatewaySessionFile, AnInvalidRecordTouchesNothing) {
  wexo::testing::TempDir dir;
  GatewaySessionRecord broken = new_record();
  broken.created_at_unix = 0;
  const fs::path path = dir.path() / "new-folder" / "session.json";
  EXPECT_EQ(write_gateway_session_file(path, broken).error(), "created_at_unix must be greater than zero");
  EXPECT_FALSE(fs::exists(path.parent_path()));
}

TEST(GatewaySessionFile, PathsWithoutAParent) {
  EXPECT_EQ(write_gateway_session_file("/", new_record()).error(), "session path must have a parent directory");
  EXPECT_EQ(write_gateway_session_file("", new_record()).error(), "session path must have a parent directory");

  wexo::testing::TempDir dir;
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  auto written = write_gateway_session_file("bare-session.json", new_record());
  fs::current_path(before);
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_TRUE(fs::exists(dir.path() / "bare-session.json"));
}

TEST(PersistGatewaySession, PrefersTheStoreThenTheFile) {
  wexo::testing::TempDir dir;
  const fs::path path = dir.path() / "session.json";
  auto store = runtime::SqliteRuntimeStore::open(dir.path() / "runtime.sqlite").value();
  const GatewaySessionStore session_store{"gateway|https://h/", store, false};

  ASSERT_TRUE(persist_gateway_session(path, new_record(), session_store).has_value());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(load_stored_gateway_session(*store, "gateway|https://h/", std::nullopt, std::nullopt).value(),
            new_record());

  ASSERT_TRUE(persist_gateway_session(path, new_record(), std::nullopt).has_value());
  EXPECT_TRUE(fs::exists(path));

  ASSERT_TRUE(persist_gateway_session(std::nullopt, new_record(), std::nullopt).has_value());
}

}  // namespace session_file_test
}  // namespace wexo::gateway
