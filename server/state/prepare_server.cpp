/*
 * Brings the process from a parsed configuration to a ready AppState, running file work through
 * run_blocking and awaiting each step before the next. Control runs in one line: the check for a
 * vanished database, the opening of the database, the building of the state, the settling of ids
 * carried over from an earlier stop, and last the TLS identity. A database or identity that fails
 * ends the start with its error, while trouble with the carried ids is only logged.
 */
#include "server/state/prepare_server.hpp"

#include <filesystem>
#include <system_error>

#include <boost/asio/this_coro.hpp>

#include "common/async/blocking.hpp"
#include "common/log/log.hpp"
#include "common/platform/local_secret.hpp"
#include "common/sql/sqlite_options.hpp"
#include "server/db/startup.hpp"
#include "server/db/trace_rows.hpp"
#include "server/state/unstored_completions_file.hpp"

namespace wexo::server {

namespace {

// A SQLite database about to be created where this installation already keeps its secrets: the
// database of earlier runs is gone (deleted, moved, or the URL changed), and with it every App and
// key. The Server starts on the new one, and says so.
void warn_of_new_database_beside_secrets(const ServerConfig& config) {
  // Without secrets from an earlier run this is a first start, where a new database is expected.
  if (!config.local_secrets_existed) return;
  const auto options = sql::parse_sqlite_url(config.database_url);
  // Only a SQLite file opened in create mode can silently come up empty; an in-memory database or
  // another mode has no lost file to report.
  if (!options || options->in_memory || options->mode != sql::SqliteOpenMode::read_write_create) return;
  std::error_code error;
  // The error_code overload does not throw, and a lookup that fails counts like an existing file:
  // no warning on a guess.
  if (std::filesystem::exists(options->filename, error) || error) return;
  log::server().warn(
      "creating a new, empty database at {} although {} holds the secrets of an earlier run: the "
      "Apps, keys and traces of its database are not in this one",
      options->filename, (config.home_dir / kLocalSecretsFolder).string());
}

// The carrier of answered calls whose completions an earlier stop could not store: their traces
// are marked so, and what is marked leaves the file. None when the file cannot be used.
asio::awaitable<std::shared_ptr<const UnstoredCompletionsFile>> open_unstored_completions(
    const db::Database& database, std::filesystem::path folder) {
  auto opening = async::run_blocking([&folder] { return UnstoredCompletionsFile::open(folder); });
  auto opened = co_await std::move(opening);
  if (!opened) {
    log::server().warn("answered calls whose trace completions cannot be stored at a stop will only be logged: {}",
                       opened.error());
    co_return nullptr;
  }
  std::shared_ptr<const UnstoredCompletionsFile> file = std::move(opened).value();
  auto reading = async::run_blocking([&file] { return file->read(); });
  const std::vector<Uuid> carried = co_await std::move(reading);
  if (carried.empty()) co_return file;
  std::vector<Uuid> left;
  std::vector<std::string> marked;
  // Each id has three outcomes. With ids A, B and C, where marking A fails, B yields a trace id
  // and C yields none, A stays for the next start, B is logged as marked, and C is dropped.
  for (const Uuid& request_id : carried) {
    auto marking = database.mark_answered_unstored_trace(request_id);
    auto mark = co_await std::move(marking);
    if (!mark) {
      left.push_back(request_id);
    } else if (*mark) {
      marked.push_back((*mark)->to_string());
    }
  }
  // Written even when nothing is left, since that is what empties the file.
  auto writing = async::run_blocking([&file, &left] { return file->write(left); });
  auto written = co_await std::move(writing);
  std::string trace_ids;
  for (const std::string& id : marked) trace_ids += (trace_ids.empty() ? "" : ",") + id;
  log::server().warn("{} traces of calls answered before the last stop marked \"{}\" trace_ids={}{}", marked.size(),
                     db::kAnsweredUnstoredTraceError, trace_ids,
                     left.empty() ? std::string()
                                  : fmt::format(" ({} left in {} for the next start{})", left.size(),
                                                file->path().string(), written ? "" : ": " + written.error()));
  co_return file;
}

}  // namespace

asio::awaitable<Result<AppState, ApiError>> prepare_server(ServerConfig config) {
  auto executor = co_await asio::this_coro::executor;
  const std::string url = config.database_url;
  const sql::PoolRuntime runtime{.executor = executor};
  // This must run before the database is opened: opening in create mode makes the file, and the
  // check would then find it.
  auto looking = async::run_blocking([&config] {
    warn_of_new_database_beside_secrets(config);
    return true;
  });
  co_await std::move(looking);
  auto opening = db::open_server_database(runtime, url, config.database_max_connections);
  auto opened = co_await std::move(opening);
  if (!opened) co_return unexpected(std::move(opened).error());
  // The configuration is moved into the state here, so later steps read it through state.config.
  AppState state = AppState::create(executor, std::move(config), std::move(opened).value());
  auto carrying = open_unstored_completions(state.database, state.config->home_dir);
  state.unstored_completions = co_await std::move(carrying);
  const ServerConfig& settings = *state.config;
  auto identity = co_await async::run_blocking([&] { return load_or_generate_server_certificate(settings); });
  if (!identity) {
    // The state is not handed out on this path, so the pool opened above is closed here.
    state.database.close();
    co_return unexpected(std::move(identity).error());
  }
  state.tls_identity.reset();
  if (*identity) state.tls_identity = std::make_shared<const ServerTlsIdentity>(std::move(**identity));
  co_return state;
}

}  // namespace wexo::server
