#pragma once
// A blocking PostgreSQL (libpq) connection with a prepared-statement cache.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/sql/connection.hpp"
#include "common/sql/socket_watch.hpp"
#include "common/sql/statement_cache.hpp"

struct pg_conn;
struct pg_result;

namespace wexo::sql {

// The connection options of a PostgreSQL URL, as libpq reads them.
struct PgConnectOptions {
  std::vector<std::pair<std::string, std::string>> options;  // keyword, value
  // The password and the raw pieces of the URL's user-info, scrubbed from every error.
  std::vector<std::string> secrets;
  std::size_t statement_cache_capacity = 128;
};

// Parses a `postgres://` or `postgresql://` URL (or a key=value string) with libpq. The error
// never repeats the URL or its password.
Result<PgConnectOptions, SqlError> parse_postgres_url(std::string_view url);

// Replaces every occurrence of each secret in `text` with "<redacted>".
std::string redact(std::string text, const std::vector<std::string>& secrets);

class PgConnection final : public Connection {
 public:
  // Connects without blocking for longer than a slice at a time; gives up with a connect error
  // as soon as `*cancel` turns true.
  static Result<std::unique_ptr<PgConnection>, SqlError> connect(const PgConnectOptions& options,
                                                                 const std::atomic<bool>* cancel = nullptr);
  ~PgConnection() override;
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  Dialect dialect() const override { return Dialect::postgres; }
  Result<ResultSet, SqlError> query(std::string_view sql, const Params& params) override;
  // The same exchange with the server, waited for on the io context.
  bool queries_async() const override { return true; }
  boost::asio::awaitable<Result<ResultSet, SqlError>> query_async(std::string_view sql, const Params& params) override;
  // BEGIN, the statements and COMMIT go out in one pipeline and are answered together.
  bool pipelines_transactions() const override { return true; }
  boost::asio::awaitable<Result<std::vector<std::int64_t>, PipelineFailure>> transaction_async(
      const std::vector<PipelinedStatement>& statements) override;
  Result<void, SqlError> execute_script(std::string_view sql) override;
  bool in_transaction() const override;
  bool healthy() override;

  pg_conn* handle() const { return conn_; }

 private:
  PgConnection(pg_conn* conn, std::size_t cache_capacity) : conn_(conn), cache_(cache_capacity) {}
  Result<std::string, SqlError> prepare(std::string_view sql, const std::vector<unsigned>& types);
  void deallocate(const std::string& name);
  // Sends with `send`, flushes and reads until the server is done; the first failed result, or the
  // last one, or null when the exchange broke off.
  boost::asio::awaitable<pg_result*> exchange(SocketWatch& watch, const std::function<int(pg_conn*)>& send);
  boost::asio::awaitable<Result<std::string, SqlError>> prepare_async(SocketWatch& watch, std::string_view sql,
                                                                      const std::vector<unsigned>& types);
  boost::asio::awaitable<void> deallocate_async(SocketWatch& watch, const std::string& name);
  // The watch for the calling coroutine's io context.
  boost::asio::awaitable<SocketWatch*> watch_here();
  // The next command's result in a pipeline (the sync's included), once it and the null after it
  // are in; null when the connection was lost.
  boost::asio::awaitable<pg_result*> next_answer(SocketWatch& watch);

  pg_conn* conn_;
  StatementCache<std::string> cache_;  // statement text and parameter types -> prepared name
  std::uint64_t name_counter_ = 0;
  std::unique_ptr<SocketWatch> watch_;  // made on the first query_async, for that io context
  // A pipeline was left unfinished (answers still due): the connection cannot serve again.
  bool abandoned_ = false;
};

}  // namespace wexo::sql
