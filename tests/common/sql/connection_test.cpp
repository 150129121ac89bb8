// Binding and reading values, statement errors and their classification, on both dialects.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "common/sql/pg_connection.hpp"
#include "common/sql/row_decoder.hpp"
#include "common/sql/sqlite_connection.hpp"
#include "tests/support/postgres.hpp"
#include "tests/support/temp_dir.hpp"

namespace wexo::sql {
namespace {

using namespace std::chrono_literals;

// Gives each test a database of its own, a uniquely named in-memory one for SQLite or a scratch
// one for PostgreSQL, with one open connection. A Statement carries the text for both dialects,
// and script and query pick the one for the current parameter, so most test bodies need no branch.
class ConnectionTest : public ::testing::TestWithParam<Dialect> {
 protected:
  // A failed ASSERT_ here makes GoogleTest skip the test body, so the tests may use connection_
  // without checking it for null.
  void SetUp() override {
    if (GetParam() == Dialect::sqlite) {
      SqliteOptions options;
      options.in_memory = true;
      options.filename = unique_memdb_name();
      auto opened = SqliteConnection::open(options);
      ASSERT_TRUE(opened.has_value()) << opened.error().message;
      connection_ = std::move(opened).value();
    } else {
      WEXO_REQUIRE_POSTGRES(server);
      scratch_ = std::make_unique<wexo::testing::ScratchPostgresDatabase>(server);
      auto options = parse_postgres_url(scratch_->url());
      ASSERT_TRUE(options.has_value()) << options.error().message;
      auto opened = PgConnection::connect(*options);
      ASSERT_TRUE(opened.has_value()) << opened.error().message;
      connection_ = std::move(opened).value();
    }
  }
  // Closes the connection while the scratch database object is still alive: PostgreSQL does not
  // normally drop a database that has a session open.
  void TearDown() override { connection_.reset(); }

  Dialect dialect() const { return GetParam(); }
  // Runs text that may hold several statements and takes no parameters. A failed ASSERT_ returns
  // from this helper alone; the calling test records the failure and goes on.
  void script(const Statement& s) {
    auto done = connection_->execute_script(s.text(dialect()));
    ASSERT_TRUE(done.has_value()) << done.error().message;
  }
  Result<ResultSet, SqlError> query(const Statement& s, const Params& params = {}) {
    return connection_->query(s.text(dialect()), params);
  }

  // Declared before connection_ so that it is destroyed after it. It stays null under SQLite.
  std::unique_ptr<wexo::testing::ScratchPostgresDatabase> scratch_;
  std::unique_ptr<Connection> connection_;
};

// The C++ side of the `everything` table. note and parent are optional because their columns
// accept NULL; a NULL in another field would be a decoding error.
struct Everything {
  Uuid id;
  std::string name;
  bool flag = false;
  std::int32_t small = 0;
  std::int64_t big = 0;
  double ratio = 0;
  Bytes data;
  Timestamp at;
  std::vector<std::string> tags;
  std::optional<std::string> note;
  std::optional<Uuid> parent;
  Json doc;
};

}  // namespace

// The anonymous namespace is closed around this specialization because it has to be declared in a
// namespace that encloses the primary template. Each entry ties a column name to a member, so the
// names must match those in both CREATE TABLE texts.
template <>
struct RowTraits<Everything> {
  static constexpr auto columns = std::tuple{
      column("id", &Everything::id),       column("name", &Everything::name),     column("flag", &Everything::flag),
      column("small", &Everything::small), column("big", &Everything::big),       column("ratio", &Everything::ratio),
      column("data", &Everything::data),   column("at", &Everything::at),         column("tags", &Everything::tags),
      column("note", &Everything::note),   column("parent", &Everything::parent), column("doc", &Everything::doc)};
};

namespace {

// SQLite has no column types of its own for UUIDs, booleans, timestamps, arrays or JSONB, so they
// are kept as BLOB, INTEGER and TEXT there. The column names are the same in both texts, which
// lets one INSERT and one RowTraits serve both.
constexpr Statement kCreateEverything{
    .sqlite =
        "CREATE TABLE everything (id BLOB PRIMARY KEY, name TEXT NOT NULL, flag INTEGER NOT NULL, "
        "small INTEGER NOT NULL, big INTEGER NOT NULL, ratio REAL NOT NULL, data BLOB NOT NULL, "
        "at TEXT NOT NULL, tags TEXT NOT NULL, note TEXT, parent BLOB, doc TEXT NOT NULL)",
    .postgres =
        "CREATE TABLE everything (id UUID PRIMARY KEY, name TEXT NOT NULL, flag BOOLEAN NOT NULL, "
        "small INTEGER NOT NULL, big BIGINT NOT NULL, ratio DOUBLE PRECISION NOT NULL, "
        "data BYTEA NOT NULL, at TIMESTAMPTZ NOT NULL, tags TEXT[] NOT NULL, note TEXT, parent UUID, "
        "doc JSONB NOT NULL)"};
constexpr Statement kInsertEverything = Statement::both(
    "INSERT INTO everything (id, name, flag, small, big, ratio, data, at, tags, note, parent, doc) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12)");

// Picks values that a careless conversion would damage. note and parent are left unset, so this
// row also covers NULL.
Everything sample() {
  Everything e;
  e.id = *Uuid::parse("8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21");
  // Holds a two-byte UTF-8 character, quotes, a backslash and a literal `$1`, which must arrive as
  // data and not be taken for SQL or a placeholder.
  e.name = "caf\xc3\xa9 \"quoted\" \\ $1";
  e.flag = true;
  // The smallest 32-bit integer, written as a subtraction because 2147483648 itself does not fit
  // an int.
  e.small = -2147483647 - 1;
  // This is 2^53 + 1, the first positive integer a double cannot hold: a detour through floating
  // point would return 9007199254740992.
  e.big = 9007199254740993;
  // Exactly representable in binary, so the test can compare with EXPECT_EQ and no tolerance.
  e.ratio = 0.25;
  // The leading zero byte would end a C string at length 0, and 255 cannot occur in UTF-8, so the
  // bytes must travel with their length and as binary.
  e.data = Bytes{0, 1, 2, 255};
  // Whole milliseconds only, because the SQLite form drops anything finer and the row would not
  // compare equal.
  e.at = Timestamp{std::chrono::sys_days{std::chrono::year{2026} / 1 / 14}} + 15h + 2min + 3s + 120ms;
  // The quote, the empty string and the line break each need care both in the JSON text used for
  // SQLite and in a PostgreSQL array.
  e.tags = {"a", "b\"c", "", "line\nbreak"};
  e.doc = json::read_json(R"({"agentName":"x","n":[1,-2,0.5],"nested":{"ok":true}})").value();
  return e;
}

// The order must follow the column list of kInsertEverything, where e.id is $1 and e.doc is $12.
// Swapping two fields of the same type, such as id and parent, would still compile.
Params bind(const Everything& e) {
  return make_params(e.id, e.name, e.flag, e.small, e.big, e.ratio, e.data, e.at, e.tags, e.note, e.parent, e.doc);
}

TEST_P(ConnectionTest, EveryKindOfValueRoundTripsByColumnName) {
  script(kCreateEverything);
  Everything e = sample();
  Everything child = sample();
  // The second row needs its own id, since the column is the primary key. The changes below turn
  // the other fields to their opposite state: optionals set, flag false, list and document empty.
  child.id = Uuid::new_v4();
  child.note = "a note";
  child.parent = e.id;
  child.flag = false;
  child.tags = {};
  child.doc = Json::object();
  for (const auto* row : {&e, &child}) {
    auto inserted = query(kInsertEverything, bind(*row));
    ASSERT_TRUE(inserted.has_value()) << inserted.error().message;
    EXPECT_EQ(inserted->rows_affected(), 1);
  }
  // NULLS FIRST puts e, whose note is NULL, before child on both dialects; by default PostgreSQL
  // sorts NULLs last in ascending order and SQLite first. The loop below relies on this order.
  auto rows = query(Statement::both("SELECT * FROM everything ORDER BY note NULLS FIRST"));
  ASSERT_TRUE(rows.has_value()) << rows.error().message;
  ASSERT_EQ(rows->size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const Everything& want = i == 0 ? e : child;
    auto got = decode_row<Everything>(rows->row(i));
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(got->id, want.id);
    EXPECT_EQ(got->name, want.name);
    EXPECT_EQ(got->flag, want.flag);
    EXPECT_EQ(got->small, want.small);
    EXPECT_EQ(got->big, want.big);
    EXPECT_EQ(got->ratio, want.ratio);
    EXPECT_EQ(got->data, want.data);
    EXPECT_EQ(got->at, want.at);
    EXPECT_EQ(got->tags, want.tags);
    EXPECT_EQ(got->note, want.note);
    EXPECT_EQ(got->parent, want.parent);
    // Compared as JSON values and not as text, because JSONB keeps neither the spacing nor the key
    // order of its input.
    EXPECT_TRUE(json::json_equal(got->doc, want.doc)) << json::write_json(got->doc);
  }
}

// The input ends in 120 ms and 456 us. SQLite keeps the milliseconds and loses the 456 us, while
// PostgreSQL stores microseconds and returns the value unchanged.
TEST_P(ConnectionTest, StoresTimestampsInTheirDialectsForm) {
  const Timestamp at =
      Timestamp{std::chrono::sys_days{std::chrono::year{2026} / 1 / 14}} + 15h + 2min + 3s + 120ms + 456us;
  auto rows = query(Statement{.sqlite = "SELECT $1 AS t, typeof($1) AS kind",
                              .postgres = "SELECT $1::timestamptz AS t, 'text' AS kind"},
                    make_params(at));
  ASSERT_TRUE(rows.has_value()) << rows.error().message;
  auto back = rows->row(0).get<Timestamp>("t");
  ASSERT_TRUE(back.has_value()) << back.error().message;
  if (dialect() == Dialect::sqlite) {
    EXPECT_EQ(*back, std::chrono::floor<std::chrono::milliseconds>(at));
    // Reading the same parameter as a string shows the text that is bound: always UTC, with three
    // digits of fraction.
    auto text = query(Statement::both("SELECT $1 AS t"), make_params(at));
    EXPECT_EQ(*text->row(0).get<std::string>("t"), "2026-01-14T15:02:03.120Z");
  } else {
    EXPECT_EQ(*back, at);
  }
}

// Times far from now keep their millisecond through either dialect's stored form: the end of the
// year 9999, the years after it, and the year 1.
TEST_P(ConnectionTest, StoresTimesThroughTheYear9999AndPastIt) {
  script(Statement{.sqlite = "CREATE TABLE far_times (at TEXT NOT NULL)",
                   .postgres = "CREATE TABLE far_times (at TIMESTAMPTZ NOT NULL)"});
  // The first two values are one millisecond apart, on either side of the step from year 9999 to
  // 10000, where the year gains a fifth digit. The negative one lies before 1970, so rounding
  // towards zero would show there.
  for (const std::int64_t unix_ms : {253402300799999LL, 253402300800000LL, 8210266876799999LL, -62135596800000LL}) {
    SCOPED_TRACE(unix_ms);
    // Empties the table so that row 0 below is the value of this round.
    ASSERT_TRUE(query(Statement::both("DELETE FROM far_times")).has_value());
    auto inserted =
        query(Statement::both("INSERT INTO far_times (at) VALUES ($1)"), make_params(from_unix_ms(unix_ms)));
    ASSERT_TRUE(inserted.has_value()) << inserted.error().message;
    auto rows = query(Statement::both("SELECT at FROM far_times"));
    ASSERT_TRUE(rows.has_value()) << rows.error().message;
    auto back = rows->row(0).get<Timestamp>("at");
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(to_unix_ms(*back), unix_ms);
  }
}

TEST_P(ConnectionTest, PlaceholdersMayAppearOutOfOrderAndRepeat) {
  // SQLite takes `$2` for a parameter name and numbers names as they first appear, so here `$2`
  // has index 1 although its value is second in make_params. Binding has to go by the number in
  // the name; binding by index would swap "one" and "two".
  auto rows = query(Statement::both("SELECT $2 AS second, $1 AS first, $2 AS again"), make_params("one", "two"));
  ASSERT_TRUE(rows.has_value()) << rows.error().message;
  EXPECT_EQ(*rows->row(0).get<std::string>("second"), "two");
  EXPECT_EQ(*rows->row(0).get<std::string>("first"), "one");
  EXPECT_EQ(*rows->row(0).get<std::string>("again"), "two");
}

TEST_P(ConnectionTest, ReadsTupleResultsByPosition) {
  auto rows = query(Statement::both("SELECT 7 AS a, 'x' AS b"));
  ASSERT_TRUE(rows.has_value()) << rows.error().message;
  // A pair has no column names to go by, so its members take the columns from left to right.
  // PostgreSQL types the literal 7 as a four-byte integer, so reading it as std::int64_t also
  // relies on widening.
  auto pair = decode_row<std::pair<std::int64_t, std::string>>(rows->row(0));
  ASSERT_TRUE(pair.has_value()) << pair.error().message;
  EXPECT_EQ(pair->first, 7);
  EXPECT_EQ(pair->second, "x");
  // A single scalar reads the first column and ignores the others, here `b`.
  EXPECT_EQ(*decode_row<std::int64_t>(rows->row(0)), 7);
}

TEST_P(ConnectionTest, DecodingFailsOnMissingColumnsNullsAndMismatchedKinds) {
  // short_id holds two bytes where a UUID needs sixteen. The doubled backslash is C++ escaping;
  // PostgreSQL sees '\x0102', its hex form for bytea.
  auto rows = query(Statement{.sqlite = "SELECT NULL AS empty, 'text' AS word, 2 AS two, X'0102' AS short_id",
                              .postgres = "SELECT NULL::text AS empty, 'text' AS word, 2 AS two, "
                                          "'\\x0102'::bytea AS short_id"});
  ASSERT_TRUE(rows.has_value()) << rows.error().message;
  const Row row = rows->row(0);
  struct Case {
    Result<int, SqlError> outcome;
    std::string_view message_part;
  };
  // Each get returns a Result with its own value type. This reduces them to one type so that they
  // fit in a single array; the 0 just stands for success.
  auto status = [](auto result) -> Result<int, SqlError> {
    if (result) return 0;
    return unexpected(result.error());
  };
  // message_part is searched for inside the message, so the last two cases pin down the column
  // name and leave the rest of the wording open.
  const Case cases[] = {
      {status(row.get<std::string>("missing")), "no column named `missing`"},
      {status(row.get<std::string>("empty")), "column `empty`: expected text, found NULL"},
      {status(row.get<std::int64_t>("word")), "column `word`: expected an integer, found TEXT"},
      {status(row.get<Uuid>("short_id")), "column `short_id`"},
      {status(row.get<Timestamp>("word")), "column `word`"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.outcome.has_value()) << c.message_part;
    EXPECT_EQ(c.outcome.error().kind, ErrorKind::decode);
    EXPECT_NE(c.outcome.error().message.find(c.message_part), std::string::npos) << c.outcome.error().message;
  }
  // The column that failed as a plain string decodes to nullopt here: NULL is an error only when
  // the target type cannot express it.
  EXPECT_EQ(*row.get<std::optional<std::string>>("empty"), std::nullopt);
  if (dialect() == Dialect::sqlite) {
    // JSON is stored as TEXT in SQLite, so the column type does not rule this out; the failure
    // comes from the content, as `text` is not a JSON document.
    auto not_json = row.get<Json>("word");
    ASSERT_FALSE(not_json.has_value());
    EXPECT_EQ(not_json.error().kind, ErrorKind::decode);
  }
  if (dialect() == Dialect::sqlite) {
    // Booleans are integers in SQLite, and 2 is refused instead of being read as true.
    auto not_boolean = row.get<bool>("two");
    ASSERT_FALSE(not_boolean.has_value());
    EXPECT_EQ(not_boolean.error().message, "column `two`: expected 0 or 1, found 2");
  }
}

TEST_P(ConnectionTest, ClassifiesConstraintViolations) {
  // Seeds parent 1 with slug 'a' and child 1 pointing at it, the rows the cases below collide
  // with. The text holds several statements, so it has to go through execute_script.
  script(Statement{
      .sqlite = "CREATE TABLE parent (id INTEGER PRIMARY KEY, slug TEXT UNIQUE);"
                "CREATE TABLE child (id INTEGER PRIMARY KEY, parent_id INTEGER NOT NULL REFERENCES parent(id) "
                "ON DELETE RESTRICT, weight INTEGER CHECK (weight > 0));"
                "INSERT INTO parent VALUES (1, 'a'); INSERT INTO child VALUES (1, 1, 5);",
      .postgres = "CREATE TABLE parent (id BIGINT PRIMARY KEY, slug TEXT UNIQUE);"
                  "CREATE TABLE child (id BIGINT PRIMARY KEY, parent_id BIGINT NOT NULL REFERENCES parent(id) "
                  "ON DELETE RESTRICT, weight INTEGER CHECK (weight > 0));"
                  "INSERT INTO parent VALUES (1, 'a'); INSERT INTO child VALUES (1, 1, 5);"});
  struct Case {
    std::string_view name;
    Statement statement;
    Params params;
    Constraint constraint;
    ErrorClass error_class;
  };
  // Each case breaks one rule and keeps the others: (2, "a") has a fresh id but a taken slug, (1,
  // "b") the reverse, and both report as unique. The child with weight 0 has a valid parent and
  // fails `weight > 0`. The last case names a table that does not exist, so no constraint is
  // involved.
  const Case cases[] = {
      {"unique column", Statement::both("INSERT INTO parent VALUES ($1, $2)"), make_params(2, "a"), Constraint::unique,
       ErrorClass::conflict},
      {"primary key", Statement::both("INSERT INTO parent VALUES ($1, $2)"), make_params(1, "b"), Constraint::unique,
       ErrorClass::conflict},
      {"missing parent", Statement::both("INSERT INTO child VALUES ($1, $2, $3)"), make_params(2, 99, 1),
       Constraint::foreign_key, ErrorClass::invalid},
      {"restricted delete", Statement::both("DELETE FROM parent WHERE id = $1"), make_params(1),
       Constraint::foreign_key, ErrorClass::invalid},
      {"check", Statement::both("INSERT INTO child VALUES ($1, $2, $3)"), make_params(3, 1, 0), Constraint::check,
       ErrorClass::database},
      {"not null", Statement::both("INSERT INTO child VALUES ($1, $2, $3)"), make_params(4, nullptr, 1),
       Constraint::not_null, ErrorClass::database},
      {"syntax", Statement::both("INSERT INTO nowhere VALUES ($1)"), make_params(1), Constraint::none,
       ErrorClass::database},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases run outside a transaction. Inside one, PostgreSQL would answer every statement
    // after the first failure with an error about the aborted transaction, hiding the constraint
    // under test.
    auto result = query(c.statement, c.params);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::statement);
    EXPECT_EQ(result.error().constraint, c.constraint);
    EXPECT_EQ(result.error().classify(), c.error_class);
    EXPECT_FALSE(result.error().code.empty());
  }
}

TEST_P(ConnectionTest, RefusesSeveralStatementsInOneQuery) {
  // SQLite prepares just the first statement of a text and hands back the rest, so the second
  // SELECT would be lost silently if the remainder were not looked at.
  auto result = query(Statement::both("SELECT 1; SELECT 2"));
  ASSERT_FALSE(result.has_value());
  // A trailing semicolon is not a second statement.
  EXPECT_TRUE(query(Statement::both("SELECT 1;")).has_value());
}

TEST_P(ConnectionTest, RefusesAWrongNumberOfParameters) {
  // SQLite reads an unbound parameter as NULL, so without a check on the count this would succeed
  // there with `b` empty.
  auto result = query(Statement::both("SELECT $1 AS a, $2 AS b"), make_params(1));
  ASSERT_FALSE(result.has_value());
}

TEST_P(ConnectionTest, ReportsOpenTransactionsAndRollsThemBackBeforeReuse) {
  script(Statement::both("CREATE TABLE t (x INTEGER)"));
  script(Statement::both("BEGIN"));
  ASSERT_TRUE(query(Statement::both("INSERT INTO t VALUES ($1)"), make_params(1)).has_value());
  EXPECT_TRUE(connection_->in_transaction());
  // healthy is more than a question: it also rolls back a transaction left open. That is why
  // in_transaction is asked before it, and why the table counts 0 rows afterwards.
  EXPECT_TRUE(connection_->healthy());
  EXPECT_FALSE(connection_->in_transaction());
  EXPECT_EQ(*decode_row<std::int64_t>(query(Statement::both("SELECT COUNT(*) FROM t"))->row(0)), 0);
}

// The returned name becomes the suffix of each test, as in
// BothDialects/ConnectionTest.ReadsTupleResultsByPosition/Sqlite, so a filter can select one
// dialect.
INSTANTIATE_TEST_SUITE_P(BothDialects, ConnectionTest, ::testing::Values(Dialect::sqlite, Dialect::postgres),
                         [](const auto& info) { return info.param == Dialect::sqlite ? "Sqlite" : "Postgres"; });

// Uses a file on disk because write-ahead logging is not available to an in-memory database.
TEST(SqliteConnection, AppliesTheConnectionSettingsToAFileItCreates) {
  const auto folder = std::filesystem::temp_directory_path() / ("wexo-sql-" + Uuid::new_v4().to_simple_string());
  std::filesystem::create_directories(folder);
  SqliteOptions options;
  options.filename = (folder / "new.sqlite").string();
  auto opened = SqliteConnection::open(options);
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  EXPECT_TRUE(std::filesystem::exists(options.filename));
  auto& connection = **opened;
  auto pragma = [&](std::string_view name) {
    auto rows = connection.query(std::string("PRAGMA ") + std::string(name), {});
    EXPECT_TRUE(rows.has_value());
    auto cell = rows->row(0).cell(0);
    return cell.type == 3 ? std::string(cell.bytes) : std::to_string(cell.integer);
  };
  EXPECT_EQ(pragma("journal_mode"), "wal");
  // SQLite leaves foreign keys unenforced unless a connection turns them on, and the foreign key
  // cases above depend on it.
  EXPECT_EQ(pragma("foreign_keys"), "1");
  EXPECT_EQ(pragma("busy_timeout"), "5000");
  // SQLite reports this setting as a number, where 1 means NORMAL.
  EXPECT_EQ(pragma("synchronous"), "1");
  // Closes the database before its folder is removed. `connection` refers to the object destroyed
  // here, so it must not be used after this.
  opened->reset();
  wexo::testing::remove_tree(folder);
}

// The file is looked at once per transaction: the next transaction's first write still finds it gone.
TEST(SqliteConnection, EachTransactionFindsTheFileRemovedSinceTheLast) {
  const wexo::testing::TempDir folder;
  SqliteOptions options;
  options.filename = (folder.path() / "moved.sqlite").string();
  auto connection = std::move(SqliteConnection::open(options)).value();
  ASSERT_TRUE(connection->execute_script("CREATE TABLE t (x INTEGER)").has_value());
  // Two full transactions with the file in place show that the check lets ordinary writes through,
  // including a second write in the same transaction.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(connection->execute_script("BEGIN IMMEDIATE").has_value());
    ASSERT_TRUE(connection->query("INSERT INTO t VALUES ($1)", make_params(round)).has_value());
    ASSERT_TRUE(connection->query("INSERT INTO t VALUES ($1)", make_params(round)).has_value());
    ASSERT_TRUE(connection->execute_script("COMMIT").has_value());
  }
  // On POSIX systems removing an open file takes away its name only, and the open handle goes on
  // working. Without the check the writes below could succeed into a file that no one else can
  // open.
  std::filesystem::remove(options.filename);
  // BEGIN IMMEDIATE still succeeds with the file gone; the refusal comes with the first write.
  ASSERT_TRUE(connection->execute_script("BEGIN IMMEDIATE").has_value());
  auto refused = connection->query("INSERT INTO t VALUES (9)", {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, kSqliteDatabaseMovedCode);
  // The refused write leaves the transaction open, so it has to be ended before the next insert
  // can run outside one.
  EXPECT_TRUE(connection->execute_script("ROLLBACK").has_value());
  // With no BEGIN the insert is a transaction by itself, so the file is looked at again.
  auto alone = connection->query("INSERT INTO t VALUES (10)", {});
  ASSERT_FALSE(alone.has_value());
  EXPECT_EQ(alone.error().code, kSqliteDatabaseMovedCode);
}

// BEGIN, COMMIT and ROLLBACK run from the statement cache, again and again, and still report their
// errors as SQLite words them.
TEST(SqliteConnection, TransactionControlRunsFromTheCacheAndKeepsItsErrors) {
  SqliteOptions options;
  options.in_memory = true;
  options.filename = unique_memdb_name();
  auto connection = std::move(SqliteConnection::open(options)).value();
  ASSERT_TRUE(connection->execute_script("CREATE TABLE t (x INTEGER)").has_value());
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(connection->execute_script("BEGIN IMMEDIATE").has_value());
    EXPECT_TRUE(connection->in_transaction());
    ASSERT_TRUE(connection->query("INSERT INTO t VALUES ($1)", make_params(round)).has_value());
    // Round 1 is undone and rounds 0 and 2 are kept, which gives the "0,2" below. It also shows
    // that a cached ROLLBACK does not disturb the COMMIT that follows it.
    const char* end = round == 1 ? "ROLLBACK" : "COMMIT";
    ASSERT_TRUE(connection->execute_script(end).has_value());
    EXPECT_FALSE(connection->in_transaction());
  }
  auto rows = connection->query("SELECT group_concat(x) FROM t", {});
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(std::string(rows->row(0).cell(0).bytes), "0,2");

  // The loop ended its last transaction, so there is nothing to commit.
  auto stray = connection->execute_script("COMMIT");
  ASSERT_FALSE(stray.has_value());
  EXPECT_EQ(stray.error().message, "cannot commit - no transaction is active");
  ASSERT_TRUE(connection->execute_script("BEGIN").has_value());
  // The failed inner BEGIN leaves the outer transaction active, which is why the ROLLBACK below
  // succeeds.
  auto nested = connection->execute_script("BEGIN");
  ASSERT_FALSE(nested.has_value());
  EXPECT_EQ(nested.error().message, "cannot start a transaction within a transaction");
  EXPECT_TRUE(connection->execute_script("ROLLBACK").has_value());
  EXPECT_FALSE(connection->in_transaction());
}

TEST(SqliteConnection, FailsToOpenAFileInAMissingFolder) {
  SqliteOptions options;
  // SQLite creates a missing file but not a missing folder. The error is of kind connect, which
  // sets it apart from a failing statement.
  options.filename = "/nonexistent-wexo-folder/x.sqlite";
  auto opened = SqliteConnection::open(options);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind, ErrorKind::connect);
}

TEST(SqliteConnection, RefusesUuidListsAndBindsTextListsAsJson) {
  SqliteOptions options;
  options.in_memory = true;
  options.filename = unique_memdb_name();
  auto connection = std::move(SqliteConnection::open(options)).value();
  // SQLite has no array type. Lists of text are bound as a JSON array, while a list of UUIDs is
  // refused as a usage error.
  auto list = connection->query("SELECT $1 AS ids", make_params(std::vector<Uuid>{Uuid::new_v4()}));
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().kind, ErrorKind::usage);
  // The quote and the control character must be escaped to give valid JSON. json_array_length then
  // makes SQLite parse the text itself and find the three elements.
  auto tags = connection->query("SELECT $1 AS tags, json_array_length($1) AS n",
                                make_params(std::vector<std::string>{"a", "b\"", "\x01"}));
  ASSERT_TRUE(tags.has_value()) << tags.error().message;
  EXPECT_EQ(*tags->row(0).get<std::string>("tags"), "[\"a\",\"b\\\"\",\"\\u0001\"]");
  EXPECT_EQ(*tags->row(0).get<std::int64_t>("n"), 3);
}

}  // namespace
}  // namespace wexo::sql

namespace wexo::sql {
namespace {

TEST(PgConnectionCache, DeallocatesWhatFallsOutOfTheCache) {
  WEXO_REQUIRE_POSTGRES(server);
  wexo::testing::ScratchPostgresDatabase scratch(server);
  auto options = parse_postgres_url(scratch.url());
  ASSERT_TRUE(options.has_value());
  // The six texts below cycle through room for two, so statements keep falling out of the cache
  // and have to be prepared again in the next round.
  options->statement_cache_capacity = 2;
  auto connection = std::move(PgConnection::connect(*options)).value();
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 6; ++i) {
      // i is part of the text and makes six different statements, while round is a parameter and
      // makes none. With i = 5 and round = 2 the row holds 7.
      auto rows = connection->query(fmt::format("SELECT {} + $1::bigint", i), make_params(std::int64_t{round}));
      ASSERT_TRUE(rows.has_value()) << rows.error().message;
      EXPECT_EQ(*rows->row(0).at<std::int64_t>(0), i + round);
    }
  }
  // The same text with other parameter types is another prepared statement.
  EXPECT_EQ(*connection->query("SELECT $1 IS NULL", make_params(std::optional<std::string>()))->row(0).at<bool>(0),
            true);
  EXPECT_EQ(*connection->query("SELECT $1 IS NULL", make_params(std::optional<std::int64_t>(3)))->row(0).at<bool>(0),
            false);
  // The view lists the prepared statements of this session alone. If evicted ones stayed on the
  // server, the six sums and the two IS NULL variants would put the count well above 2.
  auto prepared = connection->query("SELECT COUNT(*) FROM pg_prepared_statements", {});
  ASSERT_TRUE(prepared.has_value()) << prepared.error().message;
  EXPECT_LE(*prepared->row(0).at<std::int64_t>(0), 2);
}

}  // namespace
}  // namespace wexo::sql
