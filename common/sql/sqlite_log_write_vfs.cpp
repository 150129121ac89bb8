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

// The most a log file holds back: a commit's frames up to this size go out in one write. SQLite's unix
// VFS writes at most 128 KiB - 1 bytes per system call (it masks the length), and a write of a whole
// multiple of 128 KiB would end in one of none, which it reports as a full disk.
constexpr std::size_t kMaxHeld = 0x1ffff;
// The header of a frame; its bytes 4 to 7 (the database's size in pages after the commit) are zero
// but for a commit's last frame.
constexpr int kFrameHeaderSize = 24;
// The log's own header, at its start.
constexpr int kLogHeaderSize = 32;

bool is_commit_header(const void* header) {
  const auto* bytes = static_cast<const unsigned char*>(header);
  return (bytes[4] | bytes[5] | bytes[6] | bytes[7]) != 0;
}

// A log file: what is held back, then the default VFS's file right behind it.
struct LogFile {
  sqlite3_file base;
  // Appended bytes not yet written, from held_offset on: the frames of the transaction being written.
  std::vector<unsigned char> held;
  sqlite3_int64 held_offset;
  // The end of the furthest write since the log was last written from its start: SQLite appends a
  // new frame there, and rewrites a frame's header below it.
  sqlite3_int64 frontier;
  // The last write held was the header of a commit's last frame: its page ends the commit.
  bool commit_page_next;
  // The headers at the end of what is held (the log's, a frame's), whose page has not come yet.
  std::size_t trailing_headers;
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};
LogFile* log_file(sqlite3_file* file) { return reinterpret_cast<LogFile*>(file); }
sqlite3_file* real_of(sqlite3_file* file) { return log_file(file)->real(); }

int write_through(sqlite3_file* f, const void* in, int amount, sqlite3_int64 offset) {
  return real_of(f)->pMethods->xWrite(real_of(f), in, amount, offset);
}

// Writes out what is held back, but for its last `keep` bytes.
int write_held(sqlite3_file* f, std::size_t keep = 0) {
  LogFile* file = log_file(f);
  if (file->held.size() <= keep) return SQLITE_OK;
  const std::size_t size = file->held.size() - keep;
  const int rc = write_through(f, file->held.data(), static_cast<int>(size), file->held_offset);
  if (rc != SQLITE_OK) return rc;  // kept, for the next call to write again
  file->held.erase(file->held.begin(), file->held.begin() + static_cast<std::ptrdiff_t>(size));
  file->held_offset += static_cast<sqlite3_int64>(size);
  if (keep == 0) file->trailing_headers = 0;
  return SQLITE_OK;
}

int log_write(sqlite3_file* f, const void* in, int amount, sqlite3_int64 offset) {
  LogFile* file = log_file(f);
  // What SQLite appends (the log's header, each frame's header and page) is held until the commit's
  // last page: a transaction's frames then reach the file in one write. A header SQLite writes again
  // below the frontier, to mend the checksums of frames a transaction wrote over, may be the last
  // write of a commit, with nothing after it on this file before the commit is seen and the process
  // may end: it goes out as it comes, after what is held.
  const bool appends = offset == 0 || offset >= file->frontier;
  file->frontier = offset == 0 ? amount : std::max(file->frontier, offset + amount);
  if (!appends) {
    file->commit_page_next = false;
    if (const int rc = write_held(f); rc != SQLITE_OK) return rc;
    return write_through(f, in, amount, offset);
  }
  const auto size = static_cast<std::size_t>(amount);
  const bool continues =
      !file->held.empty() && offset == file->held_offset + static_cast<sqlite3_int64>(file->held.size());
  if (!file->held.empty() && !continues) {
    if (const int rc = write_held(f); rc != SQLITE_OK) return rc;
  } else if (file->held.size() + size > kMaxHeld) {
    // The headers of the frame this page belongs to stay, to go out with it.
    if (const int rc = write_held(f, file->trailing_headers); rc != SQLITE_OK) return rc;
  }
  const bool ends_commit = file->commit_page_next && amount != kFrameHeaderSize;
  file->commit_page_next = amount == kFrameHeaderSize && is_commit_header(in);
  bool held = false;
  if (size <= kMaxHeld) {
    try {
      if (file->held.empty()) file->held_offset = offset;
      const auto* bytes = static_cast<const unsigned char*>(in);
      file->held.insert(file->held.end(), bytes, bytes + size);
      held = true;
      file->trailing_headers = amount <= kLogHeaderSize ? file->trailing_headers + size : 0;
    } catch (const std::bad_alloc&) {
      // Nothing was added: what is held goes out first, then this write as it comes.
    }
  }
  if (!held) {
    if (const int rc = write_held(f); rc != SQLITE_OK) return rc;
    return write_through(f, in, amount, offset);
  }
  return ends_commit ? write_held(f) : SQLITE_OK;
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
