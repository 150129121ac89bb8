/*
 * Turns a `sqlite:` URL into a SqliteOptions and checks a SQLite library's version number.
 * parse_sqlite_url strips the scheme, splits the rest at the first `?`, and passes the query
 * parameters in order through percent_decode and apply_option. It looks at the path last, because
 * `mode=memory` makes the path irrelevant. The first error ends the parse and is returned as a
 * configuration error.
 */
#include "common/sql/sqlite_options.hpp"

#include <fmt/format.h>

namespace wexo::sql {
namespace {

SqlError url_error(std::string message) { return SqlError::make(ErrorKind::configuration, std::move(message)); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<std::string, SqlError> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // The length test comes first so that both digit reads stay inside the text: `%4` at the very
    // end is refused.
    if (i + 2 >= text.size() || hex_value(text[i + 1]) < 0 || hex_value(text[i + 2]) < 0) {
      return unexpected(url_error("invalid percent-escape in the SQLite database URL"));
    }
    // `%2F` gives 2 * 16 + 15 = 47, the character `/`. The loop's own increment then steps past
    // the second digit.
    out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
    i += 2;
  }
  // Checked on the decoded text, so that `%00` is caught as well as a raw NUL.
  if (out.find('\0') != std::string::npos) return unexpected(url_error("the SQLite database path holds a NUL byte"));
  return out;
}

Result<void, SqlError> apply_option(SqliteOptions& options, std::string_view key, std::string_view value) {
  if (key == "mode") {
    if (value == "ro") {
      options.mode = SqliteOpenMode::read_only;
    } else if (value == "rw") {
      options.mode = SqliteOpenMode::read_write;
    } else if (value == "rwc") {
      options.mode = SqliteOpenMode::read_write_create;
    } else if (value == "memory") {
      // Only the flag is set: `mode` keeps its value, and a later `mode=rw` does not clear the
      // flag.
      options.in_memory = true;
    } else {
      return unexpected(url_error(fmt::format("unknown value `{}` for `mode` in the SQLite database URL", value)));
    }
  } else if (key == "cache") {
    if (value == "shared" || value == "private") {
      options.shared_cache = value == "shared";
    } else {
      return unexpected(url_error(fmt::format("unknown value `{}` for `cache` in the SQLite database URL", value)));
    }
  } else if (key == "immutable") {
    if (value == "true" || value == "1") {
      options.immutable = true;
    } else if (value == "false" || value == "0") {
      options.immutable = false;
    } else {
      return unexpected(url_error(fmt::format("unknown value `{}` for `immutable` in the SQLite database URL", value)));
    }
  } else if (key == "vfs") {
    options.vfs = std::string(value);
  } else {
    return unexpected(url_error(fmt::format("unknown query parameter `{}` in the SQLite database URL", key)));
  }
  return {};
}

}  // namespace

Result<SqliteOptions, SqlError> parse_sqlite_url(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("sqlite://")) {
    rest = url.substr(9);
  } else if (url.starts_with("sqlite:")) {
    rest = url.substr(7);
  } else {
    return unexpected(url_error("a SQLite database URL starts with sqlite:"));
  }
  SqliteOptions options;
  const auto question = rest.find('?');
  const std::string_view path = rest.substr(0, question);
  if (question != std::string_view::npos) {
    std::string_view query = rest.substr(question + 1);
    while (!query.empty()) {
      const auto amp = query.find('&');
      const std::string_view pair = query.substr(0, amp);
      query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
      if (pair.empty()) continue;
      const auto eq = pair.find('=');
      // Decoding follows the splitting, so an escaped `%26` or `%3D` stays inside its key or
      // value. A key without `=` gets an empty value, which only `vfs` accepts.
      WEXO_TRY(std::string key, percent_decode(pair.substr(0, eq)));
      WEXO_TRY(std::string value,
               percent_decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1)));
      WEXO_CHECK(apply_option(options, key, value));
    }
  }
  if (path == ":memory:") {
    options.in_memory = true;
  } else if (!options.in_memory) {
    WEXO_TRY(options.filename, percent_decode(path));
    if (options.filename.empty()) return unexpected(url_error("the SQLite database URL names no database file"));
  }
  return options;
}

Result<void, SqlError> check_sqlite_version(int version_number) {
  if (version_number >= kMinimumSqliteVersion) return {};
  // The number packs three fields: 3037002 is reported as 3.37.2.
  return unexpected(
      url_error(fmt::format("SQLite 3.38.0 or newer is required, this library is {}.{}.{}", version_number / 1000000,
                            version_number / 1000 % 1000, version_number % 1000)));
}

}  // namespace wexo::sql
