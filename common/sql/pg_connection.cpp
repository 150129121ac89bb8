#include "common/sql/pg_connection.hpp"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>

#include "common/sql/pg_binary.hpp"
#include "common/sql/socket_watch.hpp"
#include "common/sql/storage_fault_log.hpp"

namespace wexo::sql {

namespace asio = boost::asio;

namespace {

std::string trimmed(const char* text) {
  std::string out = text ? text : "";
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ' || out.back() == '\r')) out.pop_back();
  return out;
}

// libpq's parse errors quote the offending piece of the URL, which may be the password: drop the
// quoted parts.
std::string without_quoted_parts(std::string_view text) {
  std::string out;
  bool inside = false;
  for (char c : text) {
    if (c == '"') {
      out += inside ? "\"" : "\"...";
      inside = !inside;
    } else if (!inside) {
      out += c;
    }
  }
  return out;
}

class PgCells final : public CellStore {
 public:
  explicit PgCells(PGresult* result) : result_(result) {}
  ~PgCells() override { PQclear(result_); }
  PgCells(const PgCells&) = delete;
  PgCells& operator=(const PgCells&) = delete;

  std::size_t row_count() const override { return static_cast<std::size_t>(PQntuples(result_)); }
  Cell cell(std::size_t row, std::size_t column) const override {
    const int r = static_cast<int>(row);
    const int c = static_cast<int>(column);
    Cell cell;
    cell.dialect = Dialect::postgres;
    cell.type = static_cast<int>(PQftype(result_, c));
    cell.null = PQgetisnull(result_, r, c) != 0;
    if (!cell.null) {
      cell.bytes = std::string_view(PQgetvalue(result_, r, c), static_cast<std::size_t>(PQgetlength(result_, r, c)));
    }
    return cell;
  }

 private:
  PGresult* result_;
};

Constraint constraint_of(std::string_view sqlstate) {
  if (sqlstate == "23505") return Constraint::unique;
  if (sqlstate == "23503") return Constraint::foreign_key;
  if (sqlstate == "23514") return Constraint::check;
  if (sqlstate == "23502") return Constraint::not_null;
  return Constraint::none;
}

unsigned oid_of(const Param& p) {
  switch (p.type) {
    case Param::Type::untyped_null: return pg::kUnspecified;
    case Param::Type::text: return pg::kText;
    case Param::Type::boolean: return pg::kBool;
    case Param::Type::int32: return pg::kInt4;
    case Param::Type::int64: return pg::kInt8;
    case Param::Type::float64: return pg::kFloat8;
    case Param::Type::bytes: return pg::kBytea;
    case Param::Type::uuid: return pg::kUuid;
    case Param::Type::timestamp: return pg::kTimestamptz;
    case Param::Type::json: return pg::kJsonb;
    case Param::Type::uuid_list: return pg::kUuidArray;
    case Param::Type::text_list: return pg::kTextArray;
  }
  return pg::kUnspecified;
}

void ignore_notice(void*, const char*) {}

}  // namespace

std::string redact(std::string text, const std::vector<std::string>& secrets) {
  for (std::string_view secret : secrets) {
    if (secret.empty()) continue;
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 10)) {
      text.replace(at, secret.size(), "<redacted>");
    }
  }
  return text;
}

Result<PgConnectOptions, SqlError> parse_postgres_url(std::string_view url) {
  const std::string text(url);
  char* message = nullptr;
  PQconninfoOption* parsed = PQconninfoParse(text.c_str(), &message);
  if (parsed == nullptr) {
    std::string reason = message ? without_quoted_parts(trimmed(message)) : "out of memory";
    PQfreemem(message);
    return unexpected(SqlError::make(ErrorKind::configuration, "invalid PostgreSQL connection URL: " + reason));
  }
  PgConnectOptions options;
  for (PQconninfoOption* o = parsed; o->keyword != nullptr; ++o) {
    if (o->val == nullptr) continue;
    options.options.emplace_back(o->keyword, o->val);
    if (std::strcmp(o->keyword, "password") == 0 && *o->val != '\0') options.secrets.emplace_back(o->val);
  }
  PQconninfoFree(parsed);
  // The user-info as written, in case the driver reads it differently than meant
  // ("postgres://u:p@ss@host" must not leak "ss").
  if (const auto scheme = url.find("://"); scheme != std::string_view::npos) {
    const std::string_view rest = url.substr(scheme + 3);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
      const std::string_view userinfo = authority.substr(0, at);
      if (const auto colon = userinfo.find(':'); colon != std::string_view::npos && colon + 1 < userinfo.size()) {
        const std::string_view password = userinfo.substr(colon + 1);
        options.secrets.emplace_back(password);
        for (std::size_t start = 0; start <= password.size();) {
          const auto end = std::min(password.find('@', start), password.size());
          if (end > start) options.secrets.emplace_back(password.substr(start, end - start));
          start = end + 1;
        }
      }
    }
  }
  // Longest first, so a piece never hides part of a longer secret.
  std::sort(options.secrets.begin(), options.secrets.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return options;
}

Result<std::unique_ptr<PgConnection>, SqlError> PgConnection::connect(const PgConnectOptions& options,
                                                                      const std::atomic<bool>* cancel) {
  std::vector<const char*> keys;
  std::vector<const char*> values;
  for (const auto& [key, value] : options.options) {
    keys.push_back(key.c_str());
    values.push_back(value.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  auto fail = [&](PGconn* conn, std::string reason) {
    if (conn) PQfinish(conn);
    return unexpected(SqlError::make(ErrorKind::connect, redact(std::move(reason), options.secrets)));
  };

  PGconn* conn = PQconnectStartParams(keys.data(), values.data(), 0);
  if (conn == nullptr) return fail(nullptr, "out of memory");
  if (PQstatus(conn) == CONNECTION_BAD) return fail(conn, trimmed(PQerrorMessage(conn)));
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  while (state != PGRES_POLLING_OK) {
    if (state == PGRES_POLLING_FAILED) return fail(conn, trimmed(PQerrorMessage(conn)));
    pollfd waiting{PQsocket(conn), static_cast<short>(state == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
    if (waiting.fd < 0) return fail(conn, "the connection has no socket");
    // Wake up now and then to notice an abandoned attempt.
    const int ready = ::poll(&waiting, 1, 50);
    if (cancel != nullptr && cancel->load()) return fail(conn, "the connection attempt was abandoned");
    if (ready != 0) state = PQconnectPoll(conn);
  }
  PQsetNoticeProcessor(conn, ignore_notice, nullptr);
  return std::unique_ptr<PgConnection>(new PgConnection(conn, options.statement_cache_capacity));
}

PgConnection::~PgConnection() {
  watch_.reset();  // stops watching the socket before libpq closes it
  PQfinish(conn_);
}

namespace {

// Turns a failed result into the error it reports, and frees it.
SqlError result_error(PGconn* conn, PGresult* result) {
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  const char* primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  std::string message = trimmed(primary ? primary : (result ? PQresultErrorMessage(result) : PQerrorMessage(conn)));
  std::string code = state ? state : "";
  if (result) PQclear(result);
  const ErrorKind kind =
      PQstatus(conn) == CONNECTION_BAD || code.empty() ? ErrorKind::connection : ErrorKind::statement;
  const Constraint constraint = constraint_of(code);
  SqlError error = SqlError::make(kind, std::move(message), std::move(code), constraint);
  if (error.storage_full()) log_storage_full(error.message);  // the message names the file
  return error;
}

bool succeeded(PGresult* result) {
  const auto status = PQresultStatus(result);
  return status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK || status == PGRES_EMPTY_QUERY;
}

std::string statement_key(std::string_view sql, const std::vector<unsigned>& types) {
  std::string key(sql);
  key += '\0';
  key.append(reinterpret_cast<const char*>(types.data()), types.size() * sizeof(unsigned));
  return key;
}

}  // namespace

Result<std::string, SqlError> PgConnection::prepare(std::string_view sql, const std::vector<unsigned>& types) {
  std::string key = statement_key(sql, types);
  if (const std::string* cached = cache_.find(key)) return *cached;
  std::string name = fmt::format("wexo_{}", ++name_counter_);
  const std::string text(sql);
  PGresult* result = PQprepare(conn_, name.c_str(), text.c_str(), static_cast<int>(types.size()),
                               reinterpret_cast<const Oid*>(types.data()));
  if (result == nullptr || PQresultStatus(result) != PGRES_COMMAND_OK) return unexpected(result_error(conn_, result));
  PQclear(result);
  if (auto evicted = cache_.insert(std::move(key), name)) deallocate(*evicted);
  return name;
}

void PgConnection::deallocate(const std::string& name) {
  // Inside a failed transaction this is refused; names are never reused, so that is harmless.
  PQclear(PQexec(conn_, fmt::format("DEALLOCATE {}", name).c_str()));
}

namespace {

// Parameters in libpq's form: binary where the type has one, text for TEXT and JSONB.
struct Encoded {
  std::vector<unsigned> types;
  std::vector<std::string> data;
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
  int count() const { return static_cast<int>(types.size()); }
};

Result<Encoded, SqlError> encode(const Params& params) {
  const std::size_t n = params.size();
  Encoded e{std::vector<unsigned>(n), std::vector<std::string>(n), std::vector<const char*>(n, nullptr),
            std::vector<int>(n, 0), std::vector<int>(n, 1)};
  for (std::size_t i = 0; i < n; ++i) {
    const Param& p = params[i];
    e.types[i] = oid_of(p);
    if (p.null || p.type == Param::Type::untyped_null) continue;
    std::string& out = e.data[i];
    switch (p.type) {
      case Param::Type::untyped_null: break;
      case Param::Type::boolean: out.assign(1, p.integer ? '\1' : '\0'); break;
      case Param::Type::int32: pg::put_u32(out, static_cast<std::uint32_t>(p.integer)); break;
      case Param::Type::int64: pg::put_u64(out, static_cast<std::uint64_t>(p.integer)); break;
      case Param::Type::float64: {
        std::uint64_t bits;
        std::memcpy(&bits, &p.real, sizeof bits);
        pg::put_u64(out, bits);
        break;
      }
      case Param::Type::text:
      case Param::Type::json:
        // Text format: the JSONB input form, and TEXT's own.
        if (p.data.find('\0') != std::string::npos) {
          return unexpected(SqlError::make(ErrorKind::usage, "text parameters cannot hold NUL bytes"));
        }
        e.formats[i] = 0;
        out = p.data;
        break;
      case Param::Type::bytes:
      case Param::Type::uuid: out = p.data; break;
      case Param::Type::timestamp:
        // Microseconds since 2000-01-01; the few instants below the 64-bit range there bind as the
        // lowest value, which the server refuses as out of range like every date before 4714 BC.
        pg::put_u64(out, static_cast<std::uint64_t>(p.integer < INT64_MIN + pg::kEpochOffsetMicros + 1
                                                        ? INT64_MIN + 1
                                                        : p.integer - pg::kEpochOffsetMicros));
        break;
      case Param::Type::uuid_list: out = pg::encode_array(pg::kUuid, p.list); break;
      case Param::Type::text_list: out = pg::encode_array(pg::kText, p.list); break;
    }
    e.values[i] = out.c_str();
    e.lengths[i] = static_cast<int>(out.size());
  }
  return e;
}

// A plan the server can no longer use (the schema changed under it): prepared afresh next time.
bool stale_plan(const SqlError& error) { return error.code == "0A000" || error.code == "26000"; }

// The rows of a successful result, which the ResultSet takes over.
ResultSet result_set(PGresult* result) {
  std::vector<std::string> names;
  const int columns = PQnfields(result);
  names.reserve(static_cast<std::size_t>(columns));
  for (int i = 0; i < columns; ++i) names.emplace_back(PQfname(result, i));
  const char* tuples = PQcmdTuples(result);
  const std::int64_t changed = tuples && *tuples ? std::strtoll(tuples, nullptr, 10) : 0;
  return ResultSet(Dialect::postgres, std::move(names), std::make_shared<PgCells>(result), changed);
}

}  // namespace

Result<ResultSet, SqlError> PgConnection::query(std::string_view sql, const Params& params) {
  WEXO_TRY(Encoded e, encode(params));
  PGresult* result = nullptr;
  if (cache_.capacity() > 0) {
    WEXO_TRY(std::string name, prepare(sql, e.types));
    result = PQexecPrepared(conn_, name.c_str(), e.count(), e.values.data(), e.lengths.data(), e.formats.data(), 1);
  } else {
    const std::string text(sql);
    result = PQexecParams(conn_, text.c_str(), e.count(), reinterpret_cast<const Oid*>(e.types.data()), e.values.data(),
                          e.lengths.data(), e.formats.data(), 1);
  }
  if (result == nullptr || !succeeded(result)) {
    SqlError error = result_error(conn_, result);
    if (stale_plan(error)) {
      if (auto stale = cache_.erase(statement_key(sql, e.types))) deallocate(*stale);
    }
    return unexpected(std::move(error));
  }
  return result_set(result);
}

// ---- The same on the io context ----

asio::awaitable<PGresult*> PgConnection::exchange(SocketWatch& watch, const std::function<int(PGconn*)>& send) {
  // Sending never blocks: what the socket does not take now is flushed when it can take more.
  struct Blocking {
    PGconn* conn;
    ~Blocking() { PQsetnonblocking(conn, 0); }
  } restore{conn_};
  if (PQsetnonblocking(conn_, 1) != 0 || send(conn_) == 0) co_return nullptr;
  for (;;) {
    const int flushed = PQflush(conn_);
    if (flushed == 0) break;
    if (flushed < 0) co_return nullptr;
    // The server may be answering while the request is still going out: read what it sent.
    if (co_await watch.writable()) co_return nullptr;
    if (PQconsumeInput(conn_) == 0) co_return nullptr;
  }
  PGresult* last = nullptr;
  for (;;) {
    while (PQisBusy(conn_)) {
      if (co_await watch.readable()) {
        PQclear(last);
        co_return nullptr;
      }
      if (PQconsumeInput(conn_) == 0) {
        PQclear(last);
        co_return nullptr;
      }
    }
    PGresult* next = PQgetResult(conn_);
    if (next == nullptr) break;
    // One statement gives one result; should more come, the first failure or else the last wins.
    if (last != nullptr && !succeeded(last)) {
      PQclear(next);
    } else {
      PQclear(last);
      last = next;
    }
  }
  co_return last;
}

asio::awaitable<Result<std::string, SqlError>> PgConnection::prepare_async(SocketWatch& watch, std::string_view sql,
                                                                           const std::vector<unsigned>& types) {
  std::string key = statement_key(sql, types);
  if (const std::string* cached = cache_.find(key)) co_return *cached;
  std::string name = fmt::format("wexo_{}", ++name_counter_);
  const std::string text(sql);
  const std::function<int(PGconn*)> send = [&](PGconn* conn) {
    return PQsendPrepare(conn, name.c_str(), text.c_str(), static_cast<int>(types.size()),
                         reinterpret_cast<const Oid*>(types.data()));
  };
  asio::awaitable<PGresult*> preparing = exchange(watch, send);
  PGresult* result = co_await std::move(preparing);
  if (result == nullptr || PQresultStatus(result) != PGRES_COMMAND_OK)
    co_return unexpected(result_error(conn_, result));
  PQclear(result);
  if (auto evicted = cache_.insert(std::move(key), name)) co_await deallocate_async(watch, *evicted);
  co_return name;
}

asio::awaitable<void> PgConnection::deallocate_async(SocketWatch& watch, const std::string& name) {
  const std::string text = fmt::format("DEALLOCATE {}", name);
  const std::function<int(PGconn*)> send = [&](PGconn* conn) { return PQsendQuery(conn, text.c_str()); };
  asio::awaitable<PGresult*> deallocating = exchange(watch, send);
  PQclear(co_await std::move(deallocating));
}

asio::awaitable<SocketWatch*> PgConnection::watch_here() {
  const auto executor = co_await asio::this_coro::executor;
  if (!watch_ || !watch_->serves(executor)) watch_ = std::make_unique<SocketWatch>(executor, PQsocket(conn_));
  co_return watch_.get();
}

asio::awaitable<Result<ResultSet, SqlError>> PgConnection::query_async(std::string_view sql, const Params& params) {
  auto encoded = encode(params);
  if (!encoded) co_return unexpected(std::move(encoded).error());
  const Encoded& e = *encoded;
  asio::awaitable<SocketWatch*> watching = watch_here();
  SocketWatch& watch = *co_await std::move(watching);
  std::function<int(PGconn*)> send;
  std::string name;
  std::string text;  // the statement's text, only when it goes unprepared
  if (cache_.capacity() > 0) {
    auto prepared = co_await prepare_async(watch, sql, e.types);
    if (!prepared) co_return unexpected(std::move(prepared).error());
    name = std::move(prepared).value();
    send = [&](PGconn* conn) {
      return PQsendQueryPrepared(conn, name.c_str(), e.count(), e.values.data(), e.lengths.data(), e.formats.data(), 1);
    };
  } else {
    text.assign(sql);
    send = [&](PGconn* conn) {
      return PQsendQueryParams(conn, text.c_str(), e.count(), reinterpret_cast<const Oid*>(e.types.data()),
                               e.values.data(), e.lengths.data(), e.formats.data(), 1);
    };
  }
  asio::awaitable<PGresult*> running = exchange(watch, send);
  PGresult* result = co_await std::move(running);
  if (result == nullptr || !succeeded(result)) {
    // An exchange that broke off mid-way has no result: result_error reports it as a connection
    // error, so the connection is not trusted with another statement.
    SqlError error = result_error(conn_, result);
    if (stale_plan(error)) {
      if (auto stale = cache_.erase(statement_key(sql, e.types))) co_await deallocate_async(watch, *stale);
    }
    co_return unexpected(std::move(error));
  }
  co_return result_set(result);
}

asio::awaitable<PGresult*> PgConnection::next_answer(SocketWatch& watch) {
  PGresult* result = nullptr;
  for (;;) {
    // A read that fails leaves the connection broken: libpq then hands out what it has and
    // reports the loss itself.
    while (PQisBusy(conn_) && PQstatus(conn_) == CONNECTION_OK) {
      if (co_await watch.readable()) {
        PQclear(result);
        co_return nullptr;
      }
      if (PQconsumeInput(conn_) == 0) break;
    }
    PGresult* next = PQgetResult(conn_);
    if (result == nullptr) {
      if (next == nullptr || PQresultStatus(next) == PGRES_PIPELINE_SYNC) co_return next;
      result = next;  // then the null that ends the command's results
      continue;
    }
    if (next != nullptr) {
      // More than one result for one command: nothing sent in a pipeline here does that.
      PQclear(next);
      PQclear(result);
      co_return nullptr;
    }
    co_return result;
  }
}

asio::awaitable<Result<std::vector<std::int64_t>, PipelineFailure>> PgConnection::transaction_async(
    const std::vector<PipelinedStatement>& statements) {
  const std::size_t n = statements.size();
  std::vector<Encoded> encoded;
  encoded.reserve(n);
  for (const PipelinedStatement& statement : statements) {
    auto e = encode(*statement.params);
    if (!e) co_return unexpected(PipelineFailure{std::move(e).error()});
    encoded.push_back(std::move(e).value());
  }
  // Each statement runs prepared under the name the cache holds for it, or one it is prepared under
  // in the same pipeline (once for statements alike), and cached once that preparation succeeded.
  struct Plan {
    std::string key;
    std::string name;
    std::string text;
    bool prepares = false;
  };
  const bool cached = cache_.capacity() > 0;
  std::vector<Plan> plans(n);
  for (std::size_t i = 0; i < n; ++i) {
    Plan& plan = plans[i];
    if (!cached) {
      plan.text.assign(statements[i].sql);
      continue;
    }
    plan.key = statement_key(statements[i].sql, encoded[i].types);
    if (const std::string* name = cache_.find(plan.key)) {
      plan.name = *name;
      continue;
    }
    const auto earlier = std::find_if(plans.begin(), plans.begin() + static_cast<std::ptrdiff_t>(i),
                                      [&](const Plan& p) { return p.prepares && p.key == plan.key; });
    if (earlier != plans.begin() + static_cast<std::ptrdiff_t>(i)) {
      plan.name = earlier->name;
      continue;
    }
    plan.name = fmt::format("wexo_{}", ++name_counter_);
    plan.text.assign(statements[i].sql);
    plan.prepares = true;
  }
  asio::awaitable<SocketWatch*> watching = watch_here();
  SocketWatch& watch = *co_await std::move(watching);
  if (PQsetnonblocking(conn_, 1) != 0 || PQenterPipelineMode(conn_) == 0) {
    PQsetnonblocking(conn_, 0);
    co_return unexpected(PipelineFailure{result_error(conn_, nullptr)});
  }
  // From here on the connection serves again only once every answer was read.
  abandoned_ = true;
  auto lost = [&](bool maybe_committed) {
    return unexpected(PipelineFailure{result_error(conn_, nullptr), maybe_committed});
  };
  auto send_plain = [&](const char* text) {
    return PQsendQueryParams(conn_, text, 0, nullptr, nullptr, nullptr, nullptr, 1) != 0;
  };
  bool sent = send_plain("BEGIN");
  for (std::size_t i = 0; i < n && sent; ++i) {
    const Plan& plan = plans[i];
    const Encoded& e = encoded[i];
    if (plan.prepares) {
      sent = PQsendPrepare(conn_, plan.name.c_str(), plan.text.c_str(), e.count(),
                           reinterpret_cast<const Oid*>(e.types.data())) != 0;
    }
    if (!sent) break;
    sent = cached ? PQsendQueryPrepared(conn_, plan.name.c_str(), e.count(), e.values.data(), e.lengths.data(),
                                        e.formats.data(), 1) != 0
                  : PQsendQueryParams(conn_, plan.text.c_str(), e.count(), reinterpret_cast<const Oid*>(e.types.data()),
                                      e.values.data(), e.lengths.data(), e.formats.data(), 1) != 0;
  }
  // Nothing runs without its COMMIT; once that is queued it may reach the server.
  if (!sent || !send_plain("COMMIT")) co_return lost(false);
  if (PQpipelineSync(conn_) == 0) co_return lost(true);
  for (;;) {
    const int flushed = PQflush(conn_);
    if (flushed == 0) break;
    if (flushed < 0) co_return lost(true);
    if (co_await watch.writable()) co_return lost(true);
    if (PQconsumeInput(conn_) == 0) co_return lost(true);
  }

  // The answers come in the order sent, one result and a null for each: BEGIN, each statement (its
  // preparation first), COMMIT; then the sync. An error the server reports before COMMIT's answer
  // ended the transaction (the statements after it are reported as not run); an error libpq makes
  // up for a lost connection leaves open whether the server committed.
  std::vector<std::int64_t> rows(n, 0);
  std::optional<SqlError> failed;
  std::vector<std::string> evicted;
  // BEGIN, then each statement (its preparation first), then COMMIT.
  struct Command {
    std::size_t statement;  // n for BEGIN and COMMIT
    bool prepares;
  };
  std::vector<Command> commands;
  commands.push_back({n, false});
  for (std::size_t i = 0; i < n; ++i) {
    if (plans[i].prepares) commands.push_back({i, true});
    commands.push_back({i, false});
  }
  for (const Command& command : commands) {
    asio::awaitable<PGresult*> answering = next_answer(watch);
    PGresult* result = co_await std::move(answering);
    if (result == nullptr) co_return lost(!failed);
    const std::size_t i = command.statement;
    if (PQresultStatus(result) == PGRES_PIPELINE_ABORTED) {
      PQclear(result);
      continue;
    }
    if (!succeeded(result)) {
      if (PQresultErrorField(result, PG_DIAG_SQLSTATE) == nullptr) {
        PQclear(result);
        co_return lost(!failed);
      }
      SqlError error = result_error(conn_, result);
      if (i < n && !command.prepares && stale_plan(error)) {
        if (auto stale = cache_.erase(plans[i].key)) evicted.push_back(std::move(*stale));
      }
      if (!failed) failed = std::move(error);
      continue;
    }
    if (i < n && command.prepares) {
      if (auto out = cache_.insert(plans[i].key, plans[i].name)) evicted.push_back(std::move(*out));
    } else if (i < n) {
      const char* tuples = PQcmdTuples(result);
      rows[i] = tuples && *tuples ? std::strtoll(tuples, nullptr, 10) : 0;
    }
    PQclear(result);
  }
  // COMMIT's own answer: a refusal from a connection that still stands undid the transaction.
  asio::awaitable<PGresult*> committing = next_answer(watch);
  PGresult* commit = co_await std::move(committing);
  if (commit == nullptr) co_return lost(!failed);
  bool committed = false;
  if (PQresultStatus(commit) == PGRES_PIPELINE_ABORTED) {
    PQclear(commit);
  } else if (succeeded(commit)) {
    committed = !failed && std::strcmp(PQcmdStatus(commit), "COMMIT") == 0;
    PQclear(commit);
  } else {
    const bool server_said = PQresultErrorField(commit, PG_DIAG_SQLSTATE) != nullptr;
    SqlError error = result_error(conn_, commit);
    if (!server_said || PQstatus(conn_) != CONNECTION_OK) {
      co_return unexpected(PipelineFailure{std::move(error), !failed});
    }
    if (!failed) failed = std::move(error);
  }
  asio::awaitable<PGresult*> syncing = next_answer(watch);
  PGresult* sync = co_await std::move(syncing);
  const bool synced = sync != nullptr && PQresultStatus(sync) == PGRES_PIPELINE_SYNC;
  PQclear(sync);
  if (synced && PQexitPipelineMode(conn_) == 1) {
    PQsetnonblocking(conn_, 0);
    // A failure leaves the transaction open (and aborted): it ends here.
    bool ended = PQtransactionStatus(conn_) == PQTRANS_IDLE;
    if (!ended) {
      const std::function<int(PGconn*)> send = [](PGconn* conn) { return PQsendQuery(conn, "ROLLBACK"); };
      asio::awaitable<PGresult*> rolling_back = exchange(watch, send);
      PGresult* rolled_back = co_await std::move(rolling_back);
      ended = rolled_back != nullptr && succeeded(rolled_back) && PQtransactionStatus(conn_) == PQTRANS_IDLE;
      PQclear(rolled_back);
    }
    abandoned_ = !ended;
    if (ended) {
      for (const std::string& name : evicted) {
        asio::awaitable<void> deallocating = deallocate_async(watch, name);
        co_await std::move(deallocating);
      }
    }
  }
  if (committed) co_return rows;
  if (failed) {
    // The error may have come just before the connection went (a server shutting the session).
    if (abandoned_ || PQstatus(conn_) != CONNECTION_OK) failed->kind = ErrorKind::connection;
    co_return unexpected(PipelineFailure{std::move(*failed)});
  }
  co_return lost(false);
}

Result<void, SqlError> PgConnection::execute_script(std::string_view sql) {
  const std::string text(sql);
  PGresult* result = PQexec(conn_, text.c_str());
  if (result == nullptr || !succeeded(result)) return unexpected(result_error(conn_, result));
  PQclear(result);
  return {};
}

bool PgConnection::in_transaction() const { return PQtransactionStatus(conn_) != PQTRANS_IDLE; }

bool PgConnection::healthy() {
  if (abandoned_ || PQstatus(conn_) != CONNECTION_OK) return false;
  // Anything the server sent while the connection sat idle: a notice, or the end of the session
  // (a last message, then end of file on a later read).
  for (int reads = 0; reads < 8; ++reads) {
    pollfd idle{PQsocket(conn_), POLLIN, 0};
    if (idle.fd < 0) return false;
    if (::poll(&idle, 1, 0) <= 0) break;
    if (PQconsumeInput(conn_) == 0 || PQstatus(conn_) != CONNECTION_OK) return false;
    (void)PQisBusy(conn_);
    while (PGnotify* note = PQnotifies(conn_)) PQfreemem(note);
  }
  if (PQtransactionStatus(conn_) == PQTRANS_IDLE) return true;
  if (PQtransactionStatus(conn_) == PQTRANS_ACTIVE || PQtransactionStatus(conn_) == PQTRANS_UNKNOWN) return false;
  return execute_script("ROLLBACK").has_value() && PQtransactionStatus(conn_) == PQTRANS_IDLE;
}

}  // namespace wexo::sql
