#include <string>

#include <gtest/gtest.h>

#include "common/platform/open_url.hpp"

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

}  // namespace open_url_test
}  // namespace wexo
