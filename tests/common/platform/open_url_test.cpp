#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "common/platform/open_url.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/temp_dir.hpp"

namespace wexo {
namespace open_url_test {

// Only http(s) URLs without control characters are ever handed to the system opener; these are
// refused before anything is started.
TEST(OpenUrlInSystemBrowser, RefusesWhatIsNoWebUrl) {
  for (const std::string url : {"javascript:alert(1)", "file:///etc/passwd", "-x http://h", "http://h/\n-x", ""}) {
    auto result = open_url_in_system_browser(url);
    ASSERT_FALSE(result.has_value()) << url;
    EXPECT_EQ(result.error(), "not an http or https URL") << url;
  }
}

#if !defined(_WIN32) && !defined(__APPLE__)

// An opener on a PATH of the test's own, which records its argument and ends as told.
class FakeOpener : public ::testing::Test {
 protected:
  void install(const std::string& body) {
    const std::filesystem::path script = dir_.path() / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\necho \"$1\" > '" << (dir_.path() / "opened").string() << "'\n" << body << "\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }
  std::string opened() const {
    std::ifstream in(dir_.path() / "opened");
    std::string line;
    std::getline(in, line);
    return line;
  }
  void SetUp() override {
    env_.set("PATH", dir_.path().string() + ":/usr/bin:/bin");
    env_.set("DISPLAY", ":99");
    env_.set("WAYLAND_DISPLAY", std::nullopt);
  }

  wexo::testing::TempDir dir_;
  wexo::testing::EnvGuard env_;
};

// Without a display no browser can come up: nothing is started and the reason is the error.
TEST_F(FakeOpener, WithoutADisplayNothingIsStarted) {
  install("exit 0");
  env_.set("DISPLAY", std::nullopt);
  for (const std::optional<std::string>& empty : {std::optional<std::string>(), std::optional<std::string>("")}) {
    env_.set("WAYLAND_DISPLAY", empty);
    auto result = open_url_in_system_browser("http://127.0.0.1:6790/");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "no display to open a browser on (DISPLAY and WAYLAND_DISPLAY are unset)");
  }
  EXPECT_EQ(opened(), "");
  env_.set("WAYLAND_DISPLAY", "wayland-0");
  EXPECT_TRUE(open_url_in_system_browser("http://127.0.0.1:6790/").has_value());
  EXPECT_EQ(opened(), "http://127.0.0.1:6790/");
}

// An opener that fails says so at once; one still running after a moment (the browser it started
// in the foreground) counts as opened; no opener at all is named.
TEST_F(FakeOpener, AFailingOpenerIsAnErrorAndALastingOneIsNot) {
  install("exit 3");
  auto failed = open_url_in_system_browser("http://127.0.0.1:6790/#console_token=abc");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "xdg-open failed with exit status 3");
  EXPECT_EQ(opened(), "http://127.0.0.1:6790/#console_token=abc");

  install("exit 0");
  EXPECT_TRUE(open_url_in_system_browser("http://127.0.0.1:6790/").has_value());

  install("sleep 5");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(open_url_in_system_browser("http://127.0.0.1:6790/").has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  env_.set("PATH", (dir_.path() / "empty").string());
  auto missing = open_url_in_system_browser("http://127.0.0.1:6790/");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "xdg-open was not found");
}

#endif

}  // namespace open_url_test
}  // namespace wexo
