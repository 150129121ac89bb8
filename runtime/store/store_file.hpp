#pragma once
// Internal: the runtime store's file on disk before SQLite opens it.

#include "common/result.hpp"
#include "runtime/errors.hpp"

#include <filesystem>

namespace wexo::runtime::store_detail {

// Creates the missing parent folders (0700) and the file itself (0600) when missing, and narrows an
// existing store file, -wal or -shm file that is open to others down to 0600. Symbolic links are
// followed for the store file (as SQLite does) but its companions are changed only when they are
// regular files.
Result<void, RuntimeError> prepare_private_store_file(const std::filesystem::path& path);

}  // namespace wexo::runtime::store_detail
