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

// Removes the folder and everything in it, ignoring entries that vanish meanwhile (SQLite may still be
// deleting its -wal/-shm companions while a closed pool's last connection goes away). A few passes;
// what cannot be removed stays behind in the temp folder.
void remove_tree(const std::filesystem::path& path);

}  // namespace wexo::testing
