#pragma once
// A fresh folder under the system temp folder for one test, removed with everything in it afterwards.

#include <filesystem>

namespace wexo::testing {

class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace wexo::testing
