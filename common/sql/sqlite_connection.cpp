/*
 * Opens SQLite connections and runs statements and scripts on them, turning SQLite's results and
 * failures into the project's ResultSet and SqlError. A query goes through prepare, which finds or
 * compiles the statement, then run, which binds, steps and copies every row out before the
 * statement is reset. Writes also pass the write gate: it is entered before the statement runs and
 * left once SQLite is back in autocommit mode, so an explicit transaction keeps it until it ends.
 * The gate flag, the file check flag and the statement cache belong to the connection and have no
 * lock here, so one thread at a time may use it.
 */
#include "common/sql/sqlite_connection.hpp"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "common/sql/placeholders.hpp"
#include "common/sql/sqlite_checkpointer.hpp"
#include "common/sql/sqlite_log_write_vfs.hpp"
#include "common/sql/sqlite_write_gate.hpp"
#include "common/sql/storage_fault_log.hpp"
#include "common/sql/text_list.hpp"
#include "common/time/rfc3339.hpp"

namespace wexo::sql {
namespace {

// A copy of a SQLite result: the statement is reset before the rows are decoded.
class SqliteCells final : public CellStore {
 public:
  // One value of the result. Text and blobs are kept as offset and length into arena_, not as
  // pointers, because the arena may move when it grows.
  struct Stored {
    int type;
    std::int64_t integer;
    double real;
    std::size_t offset;
    std::size_t length;
  };
  explicit SqliteCells(std::size_t columns) : columns_(columns) {}

  // Copies the statement's current row, and must run before the next step or reset, which ends the
  // life of the pointers SQLite hands out.
  void add(sqlite3_stmt* statement) {
    for (std::size_t i = 0; i < columns_; ++i) {
      const int index = static_cast<int>(i);
      Stored s{sqlite3_column_type(statement, index), 0, 0, 0, 0};
      switch (s.type) {
        case SQLITE_INTEGER: s.integer = sqlite3_column_int64(statement, index); break;
        case SQLITE_FLOAT: s.real = sqlite3_column_double(statement, index); break;
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
          const void* data = s.type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(statement, index))
                                                   : sqlite3_column_blob(statement, index);
          // The length is asked for after the text or blob call: fetching text may convert the
          // value and so change its byte count.
          s.length = static_cast<std::size_t>(sqlite3_column_bytes(statement, index));
          s.offset = arena_.size();
          // SQLite may give a null pointer for an empty blob, so nothing is appended for length 0.
          if (s.length > 0) arena_.append(static_cast<const char*>(data), s.length);
          break;
        }
        default: break;
      }
      cells_.push_back(s);
    }
  }

  // A statement without result columns has no cells, and the test keeps the division from being by
  // zero.
  std::size_t row_count() const override { return columns_ == 0 ? 0 : cells_.size() / columns_; }
  Cell cell(std::size_t row, std::size_t column) const override {
    // Cells lie row after row: with 3 columns, row 2, column 1 is cells_[7]. Neither index is
    // checked.
    const Stored& s = cells_[row * columns_ + column];
    Cell c;
    c.dialect = Dialect::sqlite;
    c.type = s.type;
    c.null = s.type == SQLITE_NULL;
    c.integer = s.integer;
    c.real = s.real;
    // The bytes are a view into arena_, valid only while this store lives and no further row is
    // added.
    if (s.type == SQLITE_TEXT || s.type == SQLITE_BLOB) c.bytes = std::string_view(arena_).substr(s.offset, s.length);
    return c;
  }

 private:
  std::size_t columns_;
  std::vector<Stored> cells_;
  std::string arena_;
};

// Sorts a failure by its extended code; the message matters only for trigger failures, where a
// trigger's own RAISE must not pass for a foreign key error.
Constraint constraint_of(int extended_code, std::string_view message) {
  switch (extended_code) {
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY: return Constraint::unique;
    case SQLITE_CONSTRAINT_FOREIGNKEY: return Constraint::foreign_key;
    case SQLITE_CONSTRAINT_CHECK: return Constraint::check;
    case SQLITE_CONSTRAINT_NOTNULL: return Constraint::not_null;
    // ON DELETE / ON UPDATE RESTRICT is enforced by an internal trigger and reported as such.
    case SQLITE_CONSTRAINT_TRIGGER:
      return message == "FOREIGN KEY constraint failed" ? Constraint::foreign_key : Constraint::none;
    default: return Constraint::none;
  }
}

// `text` without its leading white space, semicolons and comments.
std::string_view skip_trivia(std::string_view rest) {
  while (!rest.empty()) {
    const char c = rest.front();
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ';') {
      rest.remove_prefix(1);
    } else if (rest.starts_with("--")) {
      const auto end = rest.find('\n');
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    } else if (rest.starts_with("/*")) {
      const auto end = rest.find("*/");
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    } else {
      break;
    }
  }
  return rest;
}

// True when only white space and comments follow.
bool only_trivia(const char* tail) { return skip_trivia(tail ? tail : "").empty(); }

// Resets the statement whatever happens, so the next user finds it fresh.
struct ResetGuard {
  // Clearing the bindings matters as much as the reset: text and blobs are bound without a copy,
  // so a cached statement would otherwise keep pointers into the caller's parameters.
  sqlite3_stmt* statement;
  ~ResetGuard() {
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
  }
};

SqlError usage(std::string message) { return SqlError::make(ErrorKind::usage, std::move(message)); }

// SQLite's memory statistics take a process-wide mutex around every allocation
// and free it makes, about 240 of each per chat request, and nothing here reads
// them. They can only be switched off before the library initializes, so this
// runs before the first connection opens. When someone else in the process has
// initialized SQLite already, the call is refused and nothing changes.
void configure_sqlite_once() {
  static std::once_flag once;
  std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

}  // namespace

// The leading slash makes SQLite's memdb VFS share the database among the connections of this
// process that open the same name. Each call counts up, so process 12 gets "/wexo-memory-12-0",
// then "/wexo-memory-12-1".
std::string unique_memdb_name() {
  static std::atomic<std::uint64_t> counter{0};
  return fmt::format("/wexo-memory-{}-{}", static_cast<long>(::getpid()), counter.fetch_add(1));
}

Result<std::unique_ptr<SqliteConnection>, SqlError> SqliteConnection::open(const SqliteOptions& options) {
  WEXO_CHECK(check_sqlite_version(sqlite3_libversion_number()));
  configure_sqlite_once();
  // SQLite takes no mutex of its own for this connection, so callers must not use it from two
  // threads at once.
  int flags = SQLITE_OPEN_NOMUTEX;
  std::string name = options.filename;
  // The default VFS's files, with each frame of the log written in one call.
  const char* vfs = options.vfs.empty() ? sqlite_log_write_vfs() : options.vfs.c_str();
  if (options.in_memory) {
    flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    vfs = "memdb";
    if (sqlite3_vfs_find("memdb") == nullptr) {
      return unexpected(
          SqlError::make(ErrorKind::configuration, "this SQLite library has no memdb VFS for in-memory databases"));
    }
  } else {
    switch (options.mode) {
      case SqliteOpenMode::read_only: flags |= SQLITE_OPEN_READONLY; break;
      case SqliteOpenMode::read_write: flags |= SQLITE_OPEN_READWRITE; break;
      case SqliteOpenMode::read_write_create: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
    }
    if (options.immutable) {
      // Only the URI form carries `immutable`; escape what a URI path cannot hold as is.
      std::string uri = "file:";
      // Read as unsigned so that UTF-8 bytes compare as 0x80 and above and get escaped. "a b?.db"
      // becomes "file:a%20b%3F.db?immutable=1"; a bare question mark would start the URI's
      // parameters too early.
      for (unsigned char c : options.filename) {
        if (c == '%' || c == '?' || c == '#' || c < 0x21 || c >= 0x7f) {
          uri += fmt::format("%{:02X}", c);
        } else {
          uri += static_cast<char>(c);
        }
      }
      name = uri + "?immutable=1";
      flags |= SQLITE_OPEN_URI;
    }
  }
  flags |= options.shared_cache ? SQLITE_OPEN_SHAREDCACHE : SQLITE_OPEN_PRIVATECACHE;

  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &db, flags, vfs);
  if (rc != SQLITE_OK) {
    // SQLite usually gives a handle even when the open fails. The message and code are read from
    // it before it is closed; without a handle, the return code is all there is.
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    const int code = db ? sqlite3_extended_errcode(db) : rc;
    sqlite3_close_v2(db);
    if (!options.in_memory) message += fmt::format(" ({})", options.filename);
    return unexpected(SqlError::make(ErrorKind::connect, std::move(message), std::to_string(code)));
  }
  // From here the connection object owns db, so the early return for a failed setting closes it
  // too.
  std::unique_ptr<SqliteConnection> connection(
      new SqliteConnection(db, options.statement_cache_capacity, static_cast<int>(options.busy_timeout.count())));
  sqlite3_extended_result_codes(db, 1);
  // Set before the settings run, since changing the journal mode may have to wait for another
  // connection's lock.
  sqlite3_busy_timeout(db, static_cast<int>(options.busy_timeout.count()));

  std::string settings = fmt::format("PRAGMA foreign_keys = {};", options.foreign_keys ? "ON" : "OFF");
  // The journal mode is set only for a file that may be written; a read-only or immutable one
  // keeps the mode it has.
  const bool writable = options.in_memory || (options.mode != SqliteOpenMode::read_only && !options.immutable);
  if (writable && !options.in_memory) settings += fmt::format("PRAGMA journal_mode = {};", options.journal_mode);
  settings += fmt::format("PRAGMA synchronous = {};", options.synchronous);
  auto applied = connection->execute_script(settings);
  if (!applied) {
    auto error = std::move(applied).error();
    // The caller asked for a connection, so a setting that fails is reported as a failure to
    // connect rather than of a statement.
    error.kind = ErrorKind::connect;
    return unexpected(std::move(error));
  }
  connection->write_gate_ = options.write_gate;
  if (options.checkpointer) {
    // The shared pointer is stored before watch, because the commit hook holds only a raw pointer
    // to the checkpointer.
    connection->checkpointer_ = options.checkpointer;
    connection->checkpointer_->watch(db);
  }
  return connection;
}

SqliteConnection::~SqliteConnection() {
  // Statements go first: sqlite3_close_v2 puts off the real close, and with it the rollback, while
  // any statement is left.
  cache_.for_each([](sqlite3_stmt* statement) { sqlite3_finalize(statement); });
  sqlite3_close_v2(db_);  // rolls back a transaction left open
  // Left last, so the next writer enters only after this connection has given up its database
  // lock.
  if (holds_write_gate_) write_gate_->leave();
}

void SqliteConnection::hold_write_gate() {
  if (write_gate_ && !holds_write_gate_) {
    // The wait is bounded by the busy timeout. If it runs out, the write goes on without the gate
    // and relies on SQLite's own locking; the flag stays false so that the gate is not left
    // without having been entered.
    holds_write_gate_ = write_gate_->enter(std::chrono::milliseconds(busy_timeout_ms_));
  }
}

void SqliteConnection::leave_write_gate_when_done() {
  // Autocommit is off inside an explicit transaction, which keeps both the gate and the file check
  // until COMMIT or ROLLBACK, or until an error makes SQLite roll back by itself.
  if (sqlite3_get_autocommit(db_) == 0) return;
  file_checked_in_transaction_ = false;
  if (holds_write_gate_) {
    holds_write_gate_ = false;
    write_gate_->leave();
  }
}

// Must be called right after the failing call, since the next SQLite call on this connection may
// replace the code and message.
SqlError SqliteConnection::last_error() const {
  const int code = sqlite3_extended_errcode(db_);
  std::string message = sqlite3_errmsg(db_);
  const Constraint constraint = constraint_of(code, message);
  if (code == SQLITE_FULL) {
    const char* file = sqlite3_db_filename(db_, "main");
    if (file != nullptr && *file != '\0') message += fmt::format(" (writing {})", file);
    log_storage_full(message);
  }
  return SqlError::make(ErrorKind::statement, std::move(message), std::to_string(code), constraint);
}

Result<void, SqlError> SqliteConnection::check_file_in_place() {
  int moved = 0;
  // A VFS that cannot answer the question counts as a file still in place, so the check never
  // blocks writes there.
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK || moved == 0) return {};
  const char* file = sqlite3_db_filename(db_, "main");
  std::string message =
      fmt::format("the database file {} was removed or replaced after it was opened", file != nullptr ? file : "");
  // Logged once per connection, while every write that finds the file moved still gets the error.
  if (!reported_moved_) {
    reported_moved_ = true;
    log_database_moved(message);
  }
  return unexpected(SqlError::make(ErrorKind::statement, std::move(message), std::string(kSqliteDatabaseMovedCode)));
}

Result<sqlite3_stmt*, SqlError> SqliteConnection::prepare(std::string_view sql) {
  // The cache is keyed by the caller's text, before placeholders are rewritten, so a hit skips
  // both the rewriting and the parsing.
  if (sqlite3_stmt** cached = cache_.find(sql)) return *cached;
  const std::string text = rewrite_placeholders_for_sqlite(sql);
  sqlite3_stmt* statement = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v3(db_, text.c_str(), static_cast<int>(text.size()), SQLITE_PREPARE_PERSISTENT, &statement,
                         &tail) != SQLITE_OK) {
    return unexpected(last_error());
  }
  // SQLite accepts text that is empty or only comments, and reports success with no statement.
  if (statement == nullptr) return unexpected(usage("the statement text holds no statement"));
  // SQLite compiles just the first statement and points tail past it. "SELECT 1; -- done" passes,
  // while "SELECT 1; SELECT 2" is refused instead of silently dropping its second half.
  if (!only_trivia(tail)) {
    sqlite3_finalize(statement);
    return unexpected(usage("the statement text holds more than one statement"));
  }
  // Decides who owns the statement: the cache when it has room for any, otherwise the caller, who
  // must finalize it. A statement pushed out by the insert is finalized here.
  if (cache_.capacity() > 0) {
    if (auto evicted = cache_.insert(std::string(sql), statement)) sqlite3_finalize(*evicted);
  }
  return statement;
}

Result<ResultSet, SqlError> SqliteConnection::query(std::string_view sql, const Params& params) {
  WEXO_TRY(sqlite3_stmt * statement, prepare(sql));
  // Statements that did not fit the cache are finalized when done.
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owned(cache_.capacity() == 0 ? statement : nullptr,
                                                              sqlite3_finalize);
  if (!sqlite3_stmt_readonly(statement)) {
    // Once per transaction (a stat of the file): the first write of a group commit checks for all
    // the statements after it.
    if (!file_checked_in_transaction_) {
      // Checked before the gate is entered, so this early return has no gate to leave.
      WEXO_CHECK(check_file_in_place());
      // Stays false outside a transaction, so each standalone write checks the file again.
      file_checked_in_transaction_ = in_transaction();
    }
    hold_write_gate();
  }
  auto result = run(statement, params);
  // By now run has reset the statement, and a standalone write has committed or failed, so the
  // gate can go to the next writer.
  leave_write_gate_when_done();
  return result;
}

Result<ResultSet, SqlError> SqliteConnection::run(sqlite3_stmt* statement, const Params& params) {
  ResetGuard guard{statement};
  const int expected = sqlite3_bind_parameter_count(statement);
  // SQLite treats unbound parameters as NULL, so a missing one would otherwise run with a wrong
  // value and no error.
  if (static_cast<std::size_t>(expected) != params.size()) {
    return unexpected(usage(fmt::format("the statement takes {} parameters, {} were bound", expected, params.size())));
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    const Param& p = params[i];
    // SQLite numbers parameters from 1.
    const int index = static_cast<int>(i + 1);
    int rc = SQLITE_OK;
    if (p.null) {
      rc = sqlite3_bind_null(statement, index);
    } else {
      switch (p.type) {
        case Param::Type::untyped_null: rc = sqlite3_bind_null(statement, index); break;
        case Param::Type::boolean:
        case Param::Type::int32:
        case Param::Type::int64: rc = sqlite3_bind_int64(statement, index, p.integer); break;
        case Param::Type::float64: rc = sqlite3_bind_double(statement, index, p.real); break;
        case Param::Type::text:
        case Param::Type::json:
          // Bound without a copy: params outlives the call, and the guard clears the binding
          // before returning.
          rc = sqlite3_bind_text64(statement, index, p.data.data(), p.data.size(), SQLITE_STATIC, SQLITE_UTF8);
          break;
        case Param::Type::bytes:
        case Param::Type::uuid:
          rc = sqlite3_bind_blob64(statement, index, p.data.data(), p.data.size(), SQLITE_STATIC);
          break;
        case Param::Type::timestamp: {
          const std::string text = format_sqlite_time(Timestamp{std::chrono::microseconds{p.integer}});
          // The formatted text dies at the end of this block, so SQLite has to take its own copy;
          // the list below is bound the same way.
          rc = sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
          break;
        }
        case Param::Type::text_list: {
          const std::string text = text_list_to_json(p.list);
          rc = sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
          break;
        }
        case Param::Type::uuid_list:
          return unexpected(usage("lists of UUIDs bind only in PostgreSQL; in SQLite use one placeholder per id"));
      }
    }
    if (rc != SQLITE_OK) return unexpected(last_error());
  }

  const auto columns = static_cast<std::size_t>(sqlite3_column_count(statement));
  std::vector<std::string> names;
  names.reserve(columns);
  for (std::size_t i = 0; i < columns; ++i) names.emplace_back(sqlite3_column_name(statement, static_cast<int>(i)));
  auto cells = std::make_shared<SqliteCells>(columns);
  // Reads to the end, so the whole result is held in memory. An error midway drops the rows
  // already copied.
  for (;;) {
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) {
      cells->add(statement);
    } else if (rc == SQLITE_DONE) {
      break;
    } else {
      // The error is built before the guard's destructor resets the statement.
      return unexpected(last_error());
    }
  }
  // SQLite keeps the count of the last write, so a SELECT after an UPDATE of 3 rows would report 3
  // without this test.
  const std::int64_t changed = sqlite3_stmt_readonly(statement) ? 0 : sqlite3_changes64(db_);
  return ResultSet(Dialect::sqlite, std::move(names), std::move(cells), changed);
}

// Judges by the first keyword alone; what follows a WITH is not looked at.
bool starts_as_read(std::string_view sql) {
  sql = skip_trivia(sql);
  auto keyword = [&](std::string_view word) {
    // Something must follow the keyword, which also makes the read of the next character below
    // stay in range.
    if (sql.size() <= word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      // Setting bit 0x20 turns an ASCII capital into its small letter: 'S' (0x53) becomes 's'
      // (0x73).
      if ((sql[i] | 0x20) != word[i]) return false;
    }
    const char next = sql[word.size()];
    // The keyword must end here: "select*" matches, "selection" does not.
    return !((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') || (next >= '0' && next <= '9') ||
             next == '_');
  };
  return keyword("select") || keyword("with");
}

namespace {

// The first word of the text, after white space and comments.
std::string_view first_word(std::string_view sql) {
  sql = skip_trivia(sql);
  std::size_t n = 0;
  while (n < sql.size() && ((sql[n] | 0x20) >= 'a' && (sql[n] | 0x20) <= 'z')) ++n;
  // A view into the caller's text, empty when it starts with anything but a letter.
  return sql.substr(0, n);
}

bool same_word(std::string_view word, std::string_view lower) {
  if (word.size() != lower.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if ((word[i] | 0x20) != lower[i]) return false;
  }
  return true;
}

// Whether a script takes the write lock right away: BEGIN IMMEDIATE / EXCLUSIVE and anything but
// transaction control (a deferred BEGIN writes, if ever, through later statements; COMMIT, END,
// ROLLBACK, RELEASE and SAVEPOINT end or nest what holds the lock already).
bool script_may_write(std::string_view sql) {
  const std::string_view word = first_word(sql);
  if (same_word(word, "begin")) {
    // Skips the same leading trivia as first_word did, so that word.size() cuts exactly behind
    // BEGIN. A plain "BEGIN" leaves an empty mode and yields false.
    const std::string_view mode = first_word(skip_trivia(sql).substr(word.size()));
    return same_word(mode, "immediate") || same_word(mode, "exclusive");
  }
  for (std::string_view control : {"commit", "end", "rollback", "release", "savepoint"}) {
    if (same_word(word, control)) return false;
  }
  return true;
}

// A single BEGIN, COMMIT, END or ROLLBACK (with its modifiers): one statement, nothing after it.
bool is_lone_transaction_control(std::string_view sql) {
  const std::string_view word = first_word(sql);
  const bool control =
      same_word(word, "begin") || same_word(word, "commit") || same_word(word, "end") || same_word(word, "rollback");
  // Any semicolon or comment mark rules the text out, even a trailing one, so "COMMIT;" runs
  // through sqlite3_exec instead.
  return control && sql.find(';') == std::string_view::npos && sql.find("--") == std::string_view::npos &&
         sql.find("/*") == std::string_view::npos;
}

}  // namespace

Result<void, SqlError> SqliteConnection::execute_script(std::string_view sql) {
  if (script_may_write(sql)) hold_write_gate();
  struct Leave {
    SqliteConnection* connection;
    // Runs on every return, after the statement's guard declared later. A BEGIN IMMEDIATE that
    // worked keeps the gate; one that failed gives it back.
    ~Leave() { connection->leave_write_gate_when_done(); }
  } leave{this};
  // Needs a cache with room, because the cache is what owns the prepared statement on this path.
  if (is_lone_transaction_control(sql) && cache_.capacity() > 0) {
    // BEGIN, COMMIT and ROLLBACK come with every write: run from the statement cache, not parsed again.
    WEXO_TRY(sqlite3_stmt * statement, prepare(sql));
    ResetGuard guard{statement};
    if (sqlite3_step(statement) != SQLITE_DONE) return unexpected(last_error());
    return {};
  }
  // sqlite3_exec needs a terminating zero, which a string_view does not promise.
  const std::string text(sql);
  char* message = nullptr;
  // Stops at the first statement that fails; what earlier statements of the script did is not
  // undone here.
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    auto error = last_error();
    if (message) {
      // The text from sqlite3_exec replaces the message, while the code and constraint from
      // last_error stay. SQLite allocated it, so it is freed here.
      error.message = message;
      sqlite3_free(message);
    }
    return unexpected(std::move(error));
  }
  return {};
}

// Asks SQLite rather than tracking BEGIN and COMMIT, so it also notices a transaction that an
// error has ended.
bool SqliteConnection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

bool SqliteConnection::healthy() {
  if (in_transaction()) {
    // A transaction left open must not leak into the next user's statements.
    if (!execute_script("ROLLBACK")) return false;
  }
  return true;
}

}  // namespace wexo::sql
