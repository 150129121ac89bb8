/*
 * Redirects HOME to the new folder; env_, declared after dir_, is destroyed before the folder is
 * removed.
 */
#include "tests/support/temp_home.hpp"

namespace wexo::testing {

TempHome::TempHome() {
  env_.set("HOME", dir_.path().string());
  env_.set("USERPROFILE", std::nullopt);
  env_.set("WEXO_DEPLOYMENT_MODE", std::nullopt);
}

}  // namespace wexo::testing
