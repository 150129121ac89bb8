/*
 * Registers SQLite VFSes that call a test's hooks around reads, writes and syncs and leave the
 * real work to the default VFS. register_hook_vfs copies the default VFS, swaps in hook_open and
 * keeps the hooks in pAppData; hook_open stores them with the file's kind in a HookFile, where the
 * functions in kHookMethods find them.
 */
#include "tests/support/sqlite_hook_vfs.hpp"

#include <sqlite3.h>

#include <map>
#include <mutex>
#include <string>

namespace wexo::testing {
namespace {

// A file of the VFS: its kind and hooks, then the default VFS's file right behind it.
struct HookFile {
  // Must stay first: SQLite passes a sqlite3_file pointer, and hooked() casts it to HookFile.
  sqlite3_file base;
  SqliteFileKind kind;
  const SqliteFileHooks* hooks;
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};
HookFile* hooked(sqlite3_file* file) { return reinterpret_cast<HookFile*>(file); }
sqlite3_file* real_of(sqlite3_file* file) { return hooked(file)->real(); }

sqlite3_vfs* default_vfs() {
  static sqlite3_vfs* const vfs = sqlite3_vfs_find(nullptr);
  return vfs;
}

// Filled by position, so the entries must keep the order of sqlite3_io_methods. Version 3 covers
// the shared-memory and fetch entries.
const sqlite3_io_methods kHookMethods = {
    3,
    [](sqlite3_file* f) {
      sqlite3_file* real = real_of(f);
      return real->pMethods != nullptr ? real->pMethods->xClose(real) : SQLITE_OK;
    },
    [](sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
      if (const auto& hook = hooked(f)->hooks->on_read) hook(hooked(f)->kind);
      return real_of(f)->pMethods->xRead(real_of(f), out, amount, offset);
    },
    [](sqlite3_file* f, const void* in, int amount, sqlite3_int64 offset) {
      if (const auto& hook = hooked(f)->hooks->on_write) hook(hooked(f)->kind, amount);
      return real_of(f)->pMethods->xWrite(real_of(f), in, amount, offset);
    },
    [](sqlite3_file* f, sqlite3_int64 size) { return real_of(f)->pMethods->xTruncate(real_of(f), size); },
    [](sqlite3_file* f, int flags) {
      if (const auto& hook = hooked(f)->hooks->before_sync) hook(hooked(f)->kind);
      const int rc = real_of(f)->pMethods->xSync(real_of(f), flags);
      // Runs even when the sync failed; `rc` is passed on either way.
      if (const auto& hook = hooked(f)->hooks->after_sync) hook(hooked(f)->kind);
      return rc;
    },
    [](sqlite3_file* f, sqlite3_int64* size) { return real_of(f)->pMethods->xFileSize(real_of(f), size); },
    [](sqlite3_file* f, int lock) { return real_of(f)->pMethods->xLock(real_of(f), lock); },
    [](sqlite3_file* f, int lock) { return real_of(f)->pMethods->xUnlock(real_of(f), lock); },
    [](sqlite3_file* f, int* out) { return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out); },
    [](sqlite3_file* f, int op, void* arg) { return real_of(f)->pMethods->xFileControl(real_of(f), op, arg); },
    [](sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); },
    [](sqlite3_file* f) { return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f)); },
    [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
      return real_of(f)->pMethods->xShmMap(real_of(f), page, size, extend, out);
    },
    [](sqlite3_file* f, int offset, int n, int flags) {
      return real_of(f)->pMethods->xShmLock(real_of(f), offset, n, flags);
    },
    [](sqlite3_file* f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); },
    [](sqlite3_file* f, int remove) { return real_of(f)->pMethods->xShmUnmap(real_of(f), remove); },
    // No memory-mapped pages.
    [](sqlite3_file*, sqlite3_int64, int, void** out) {
      *out = nullptr;
      // A null page with SQLITE_OK makes SQLite fall back to xRead, so reads still pass on_read.
      return SQLITE_OK;
    },
    [](sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; },
};

int hook_open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  HookFile* h = hooked(file);
  h->kind = (flags & SQLITE_OPEN_MAIN_DB) != 0 ? SqliteFileKind::database
            : (flags & SQLITE_OPEN_WAL) != 0   ? SqliteFileKind::log
                                               : SqliteFileKind::other;
  h->hooks = static_cast<const SqliteFileHooks*>(vfs->pAppData);
  sqlite3_file* real = h->real();
  // Cleared first, so that a null after xOpen shows there is nothing to close. SQLite calls xClose
  // whenever pMethods is set, even after a failed open.
  real->pMethods = nullptr;
  const int rc = default_vfs()->xOpen(default_vfs(), name, real, flags, out_flags);
  file->pMethods = real->pMethods != nullptr ? &kHookMethods : nullptr;
  return rc;
}

}  // namespace

// A name already registered returns true and keeps its first hooks. `hooks` is stored as a
// pointer, so it must outlive every use of the VFS.
bool register_hook_vfs(const char* name, const SqliteFileHooks* hooks) {
  static std::mutex mutex;
  static std::map<std::string, sqlite3_vfs> registered;  // a node's address stays put
  std::lock_guard lock(mutex);
  if (registered.count(name) != 0) return true;
  sqlite3_vfs& vfs = registered[name] = *default_vfs();
  auto stored = registered.find(name);
  // SQLite allocates this many bytes per open file: the HookFile, then the default VFS's file that
  // real() points to.
  vfs.szOsFile = static_cast<int>(sizeof(HookFile)) + default_vfs()->szOsFile;
  // Points into the map's key, which stays in place like its node.
  vfs.zName = stored->first.c_str();
  vfs.pNext = nullptr;
  vfs.pAppData = const_cast<SqliteFileHooks*>(hooks);
  vfs.xOpen = hook_open;
  // The 0 keeps the default VFS as the default.
  if (sqlite3_vfs_register(&vfs, 0) == SQLITE_OK) return true;
  registered.erase(stored);
  return false;
}

}  // namespace wexo::testing
