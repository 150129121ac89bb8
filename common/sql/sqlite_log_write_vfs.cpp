#include "common/sql/sqlite_log_write_vfs.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace wexo::sql {
namespace {

// The longest write held back: the log's header and the first frame's header behind it.
constexpr int kHeld = 64;

// A log file: what is held back, then the default VFS's file right behind it.
struct LogFile {
  sqlite3_file base;
  unsigned char held[kHeld];
  int held_size;
  sqlite3_int64 held_offset;
  // The end of the furthest write since the log was last written from its start: SQLite appends a
  // new frame there, and rewrites a frame's header below it.
  sqlite3_int64 frontier;
  std::vector<unsigned char> joined;  // a held write and the one that continues it, as one
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};
LogFile* log_file(sqlite3_file* file) { return reinterpret_cast<LogFile*>(file); }
sqlite3_file* real_of(sqlite3_file* file) { return log_file(file)->real(); }

// Writes out what is held back.
int write_held(sqlite3_file* f) {
  LogFile* file = log_file(f);
  if (file->held_size == 0) return SQLITE_OK;
  const int rc = real_of(f)->pMethods->xWrite(real_of(f), file->held, file->held_size, file->held_offset);
  if (rc == SQLITE_OK) file->held_size = 0;  // else kept, for the next call to write again
  return rc;
}

int log_write(sqlite3_file* f, const void* in, int amount, sqlite3_int64 offset) {
  LogFile* file = log_file(f);
  // Only the header of a new frame (or the log's own) is held: the page follows it at once. A header
  // SQLite writes again below the frontier, to mend the checksums of frames a transaction wrote over,
  // may be the last write of a commit, with nothing after it on this file before the commit is seen
  // and the process may end: it goes out as it comes.
  const bool appends = offset == 0 || offset >= file->frontier;
  file->frontier = offset == 0 ? amount : std::max(file->frontier, offset + amount);
  const bool continues = file->held_size > 0 && offset == file->held_offset + file->held_size;
  if (continues && file->held_size + amount <= kHeld) {
    std::memcpy(file->held + file->held_size, in, static_cast<std::size_t>(amount));
    file->held_size += amount;
    return SQLITE_OK;
  }
  if (continues) {
    try {
      file->joined.resize(static_cast<std::size_t>(file->held_size + amount));
    } catch (const std::bad_alloc&) {
      if (const int rc = write_held(f); rc != SQLITE_OK) return rc;
      return real_of(f)->pMethods->xWrite(real_of(f), in, amount, offset);
    }
    std::memcpy(file->joined.data(), file->held, static_cast<std::size_t>(file->held_size));
    std::memcpy(file->joined.data() + file->held_size, in, static_cast<std::size_t>(amount));
    const sqlite3_int64 start = file->held_offset;
    file->held_size = 0;
    return real_of(f)->pMethods->xWrite(real_of(f), file->joined.data(), static_cast<int>(file->joined.size()), start);
  }
  if (const int rc = write_held(f); rc != SQLITE_OK) return rc;
  if (appends && amount <= kHeld) {
    std::memcpy(file->held, in, static_cast<std::size_t>(amount));
    file->held_size = amount;
    file->held_offset = offset;
    return SQLITE_OK;
  }
  return real_of(f)->pMethods->xWrite(real_of(f), in, amount, offset);
}

// Every call but a write first writes out what is held back, so none sees the file without it.
const sqlite3_io_methods kLogMethods = {
    3,
    [](sqlite3_file* f) {
      const int written = write_held(f);
      sqlite3_file* real = real_of(f);
      const int closed = real->pMethods != nullptr ? real->pMethods->xClose(real) : SQLITE_OK;
      log_file(f)->~LogFile();
      return written != SQLITE_OK ? written : closed;
    },
    [](sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
      if (const int rc = write_held(f); rc != SQLITE_OK) return rc;
      return real_of(f)->pMethods->xRead(real_of(f), out, amount, offset);
    },
    log_write,
    [](sqlite3_file* f, sqlite3_int64 size) {
      if (const int rc = write_held(f); rc != SQLITE_OK) return rc;
      return real_of(f)->pMethods->xTruncate(real_of(f), size);
    },
    [](sqlite3_file* f, int flags) {
      if (const int rc = write_held(f); rc != SQLITE_OK) return rc;
      return real_of(f)->pMethods->xSync(real_of(f), flags);
    },
    [](sqlite3_file* f, sqlite3_int64* size) {
      if (const int rc = write_held(f); rc != SQLITE_OK) return rc;
      return real_of(f)->pMethods->xFileSize(real_of(f), size);
    },
    [](sqlite3_file* f, int lock) { return real_of(f)->pMethods->xLock(real_of(f), lock); },
    [](sqlite3_file* f, int lock) { return real_of(f)->pMethods->xUnlock(real_of(f), lock); },
    [](sqlite3_file* f, int* out) { return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out); },
    [](sqlite3_file* f, int op, void* arg) {
      if (const int rc = write_held(f); rc != SQLITE_OK) return rc;
      return real_of(f)->pMethods->xFileControl(real_of(f), op, arg);
    },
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
    // A log is never memory-mapped.
    [](sqlite3_file*, sqlite3_int64, int, void** out) {
      *out = nullptr;
      return SQLITE_OK;
    },
    [](sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; },
};

// A registered VFS and the one whose files it opens.
struct LogWriteVfs {
  sqlite3_vfs vfs;  // first: SQLite hands its address back
  sqlite3_vfs* base;
  std::string name;
};

int open_file(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  sqlite3_vfs* base = reinterpret_cast<LogWriteVfs*>(vfs)->base;
  // Every file but a log is the base VFS's own, with its own methods.
  if ((flags & SQLITE_OPEN_WAL) == 0) return base->xOpen(base, name, file, flags, out_flags);
  LogFile* log = new (file) LogFile{};
  sqlite3_file* real = log->real();
  real->pMethods = nullptr;
  const int rc = base->xOpen(base, name, real, flags, out_flags);
  if (real->pMethods == nullptr) {
    log->~LogFile();
    file->pMethods = nullptr;
    return rc;
  }
  file->pMethods = &kLogMethods;
  return rc;
}

}  // namespace

const char* register_sqlite_log_write_vfs(const char* name, const char* base_name) {
  static std::mutex mutex;
  static std::list<LogWriteVfs> registered;  // an element's address stays put
  std::lock_guard lock(mutex);
  for (const LogWriteVfs& vfs : registered) {
    if (vfs.name == name) return vfs.name.c_str();
  }
  sqlite3_vfs* base = sqlite3_vfs_find(base_name);
  if (base == nullptr) return nullptr;
  LogWriteVfs& added = registered.emplace_back();
  added.vfs = *base;
  added.base = base;
  added.name = name;
  added.vfs.szOsFile = static_cast<int>(sizeof(LogFile)) + base->szOsFile;
  added.vfs.zName = added.name.c_str();
  added.vfs.pNext = nullptr;
  added.vfs.xOpen = open_file;
  if (sqlite3_vfs_register(&added.vfs, 0) != SQLITE_OK) {
    registered.pop_back();
    return nullptr;
  }
  return added.name.c_str();
}

const char* sqlite_log_write_vfs() {
  static const char* const registered = register_sqlite_log_write_vfs("wexo-log-writes", nullptr);
  return registered;
}

}  // namespace wexo::sql
