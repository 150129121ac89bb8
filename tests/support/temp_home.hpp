#pragma once
// A fresh HOME for one test: HOME points at a new temp folder, USERPROFILE and WEXO_DEPLOYMENT_MODE
// are unset; everything is restored and removed afterwards.

#include <filesystem>

#include "tests/support/env_guard.hpp"
#include "tests/support/temp_dir.hpp"

namespace wexo::testing {

class TempHome {
 public:
  TempHome();

  const std::filesystem::path& home() const { return dir_.path(); }
  // The program's folder in it, ~/.wexo (not created).
  std::filesystem::path wexo() const { return dir_.path() / ".wexo"; }
  // For further variables of the test; restored with the others.
  EnvGuard& env() { return env_; }

 private:
  TempDir dir_;
  EnvGuard env_;
};

}  // namespace wexo::testing
