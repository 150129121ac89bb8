/*
 * Creates a uniquely named folder and removes it again without reporting errors, since a
 * destructor must not throw.
 */
#include "tests/support/temp_dir.hpp"

#include <stdlib.h>

#include <stdexcept>
#include <string>
#include <system_error>

namespace wexo::testing {

TempDir::TempDir() {
  // mkdtemp overwrites the six X characters in place, so afterwards `pattern` holds the real path.
  std::string pattern = (std::filesystem::temp_directory_path() / "wexo-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave folders without write permission behind; give them back before removing.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // is_directory follows links; without the symlink test, the permissions of a folder outside
    // the tree could be changed.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   ignored);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

void remove_tree(const std::filesystem::path& path) {
  for (int pass = 0; pass < 5; ++pass) {
    std::error_code error;
    std::filesystem::remove_all(path, error);
    // An error with the path already gone counts as done; otherwise the next pass tries again,
    // five in all.
    if (!error || !std::filesystem::exists(path, error)) return;
  }
}

}  // namespace wexo::testing
