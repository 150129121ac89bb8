/*
 * Checks what an ApiError shows to the outside: status, code, display text, body message, debug
 * text and the JSON response built from them, and how sql::SqlError values are turned into one.
 * The table tests walk an array of rows and label each with a trace, so a failure names its row.
 * Display text and body message are compared apart, because a server-side failure may keep its
 * detail in the debug text while the body says something generic. The last two tests cover writing
 * a plain JSON value as a response and the diagnostic line of a failed startup, which hangs on a
 * process-wide environment variable.
 */
#include "server/error/api_error.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "server/error/json_response.hpp"
#include "server/error/startup_failure.hpp"

namespace wexo::server {
namespace api_error_test {

// One row: an error and the views of it that must hold together. The texts are views into string
// literals, so they outlive the table. display and message are separate columns because they part
// for some variants: database displays "database request failed" while its body says "Internal
// server error", and internal differs in its first letter alone.
struct Expected {
  ApiError error;
  unsigned status;
  std::string_view code;
  std::string_view display;
  std::string_view message;
  std::string_view debug;
};

TEST(ApiError, EveryVariantGivesItsStatusCodeAndMessage) {
  // The quoted table name serves two checks: the debug text must show it with its quotes escaped,
  // and the body must not hold it. Code 42P01 is the statement's own fault, so the row expects 500
  // and not 503.
  const sql::SqlError driver = sql::SqlError::make(sql::ErrorKind::statement, "relation \"x\" does not exist", "42P01");
  // Codes are compared exactly and come in both spellings, NOT_FOUND beside model_required, so
  // changing the case of one changes what clients see and fails here. Where a variant carries a
  // text, the debug form quotes and escapes it, as in Provider("HTTP 503"); migration is the
  // exception and shows its text bare, as in Migration(VersionMismatch(3)).
  const Expected cases[] = {
      {ApiError::unauthorized(), 401, "UNAUTHORIZED", "authentication required", "authentication required",
       "Unauthorized"},
      {ApiError::forbidden(), 403, "FORBIDDEN", "forbidden", "forbidden", "Forbidden"},
      {ApiError::invalid("bad \"slug\""), 400, "INVALID_REQUEST", "bad \"slug\"", "bad \"slug\"",
       "Invalid(\"bad \\\"slug\\\"\")"},
      {ApiError::invalid(""), 400, "INVALID_REQUEST", "", "", "Invalid(\"\")"},
      {ApiError::not_found(), 404, "NOT_FOUND", "resource not found", "resource not found", "NotFound"},
      {ApiError::conflict("resource already exists"), 409, "CONFLICT", "resource already exists",
       "resource already exists", "Conflict(\"resource already exists\")"},
      {ApiError::model_required(), 400, "model_required", "model is required", "model is required", "ModelRequired"},
      {ApiError::agent_access_denied(), 403, "agent_access_denied",
       "the requested agent is not available to this project key",
       "the requested agent is not available to this project key", "AgentAccessDenied"},
      {ApiError::endpoint_access_denied(), 403, "endpoint_access_denied", "the API key does not permit this endpoint",
       "the API key does not permit this endpoint", "EndpointAccessDenied"},
      {ApiError::app_disabled(), 403, "app_disabled", "this App is disabled", "this App is disabled", "AppDisabled"},
      {ApiError::agent_gateway_credential_revoked(), 409, "gateway_credential_revoked",
       "the agent gateway credential was revoked", "the agent gateway credential was revoked",
       "AgentGatewayCredentialRevoked"},
      {ApiError::agent_gateway_unavailable(), 503, "AGENT_GATEWAY_UNAVAILABLE", "agent gateway is not available",
       "agent gateway is not available", "AgentGatewayUnavailable"},
      {ApiError::agent_deployment_unavailable(), 503, "AGENT_DEPLOYMENT_UNAVAILABLE",
       "the agent is not assigned to a deployment that allows remote invocation; turn on "
       "Allow remote invocation (remoteInvocationEnabled) in the settings of the deployment that holds its gateway",
       "the agent is not assigned to a deployment that allows remote invocation; turn on "
       "Allow remote invocation (remoteInvocationEnabled) in the settings of the deployment that holds its gateway",
       "AgentDeploymentUnavailable"},
      {ApiError::backpressure(), 429, "BACKPRESSURE", "agent gateway is busy", "agent gateway is busy", "Backpressure"},
      {ApiError::timeout(), 504, "REQUEST_TIMEOUT", "agent request timed out", "agent request timed out", "Timeout"},
      {ApiError::runtime_not_published(), 409, "project_runtime_not_published",
       "the project runtime has not been published", "the project runtime has not been published",
       "RuntimeNotPublished"},
      {ApiError::runtime_extension_unavailable(), 503, "runtime_extension_unavailable",
       "the project runtime is temporarily unavailable", "the project runtime is temporarily unavailable",
       "RuntimeExtensionUnavailable"},
      {ApiError::deployment_authority_unavailable(), 503, "deployment_authority_unavailable",
       "deployment authority is temporarily unavailable", "deployment authority is temporarily unavailable",
       "DeploymentAuthorityUnavailable"},
      {ApiError::agent_gateway("gateway said no"), 502, "AGENT_GATEWAY_ERROR", "gateway said no", "gateway said no",
       "AgentGateway(\"gateway said no\")"},
      {ApiError::provider("HTTP 503"), 502, "PROVIDER_ERROR", "HTTP 503", "HTTP 503", "Provider(\"HTTP 503\")"},
      {ApiError::database(driver), 500, "INTERNAL_ERROR", "database request failed", "Internal server error",
       "Database(Statement(\"relation \\\"x\\\" does not exist\", code: \"42P01\"))"},
      {ApiError::migration("VersionMismatch(3)"), 500, "INTERNAL_ERROR", "migration failed", "Internal server error",
       "Migration(VersionMismatch(3))"},
      {ApiError::internal(), 500, "INTERNAL_ERROR", "internal server error", "Internal server error", "Internal"},
  };
  for (const auto& c : cases) {
    // The debug text is the label because it differs in each row, while status and code repeat:
    // database, migration and internal share both.
    SCOPED_TRACE(c.debug);
    EXPECT_EQ(c.error.status(), c.status);
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.body_message(), c.message);
    EXPECT_EQ(c.error.debug(), c.debug);
    // The row is const, so building the response cannot consume the error, and body() can still be
    // asked for afterwards.
    const JsonResponse response = c.error.into_response();
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.content_type, "application/json");
    // Ties the response to body(), so the exact JSON compared in the next test also holds for what
    // is sent.
    EXPECT_EQ(response.body, c.error.body());
    // No driver text ever reaches the body.
    EXPECT_EQ(response.body.find("relation"), std::string::npos);
    // The migration detail shows in debug() alone. find gives npos when the text is absent.
    EXPECT_EQ(response.body.find("VersionMismatch"), std::string::npos);
  }
}

// Bodies are compared as whole strings, which fixes the key order (code before message), the lack
// of spaces and the escaping at once.
TEST(ApiError, WritesTheCompactJsonErrorBody) {
  EXPECT_EQ(ApiError::not_found().body(), R"({"error":{"code":"NOT_FOUND","message":"resource not found"}})");
  // An empty message is still written as a member, so a client can count on finding the key.
  EXPECT_EQ(ApiError::invalid("").body(), R"({"error":{"code":"INVALID_REQUEST","message":""}})");
  // The expected text is a raw literal, so its backslashes are real characters: the two quotes and
  // the line break of the input must each come out as a two-character escape.
  EXPECT_EQ(ApiError::invalid("a \"b\"\n").body(), R"({"error":{"code":"INVALID_REQUEST","message":"a \"b\"\n"}})");
  // A decode failure is no outage, so it gets the generic 500 body and not DATABASE_UNAVAILABLE.
  EXPECT_EQ(ApiError::database(sql::SqlError::make(sql::ErrorKind::decode, "")).body(),
            R"({"error":{"code":"INTERNAL_ERROR","message":"Internal server error"}})");
}

// Whatever a database that cannot be reached or is going away gives, the answer is 503
// DATABASE_UNAVAILABLE; a statement's own fault stays 500, a full disk 503 STORAGE_FULL.
TEST(ApiError, AnUnavailableDatabaseIsAnswered503WhateverTheDriverSays) {
  using sql::ErrorKind;
  // Shared by the outages other than a failed connect, which has a text of its own. A client
  // therefore cannot tell a timed-out pool from a lost connection by the message.
  constexpr std::string_view kUnavailable = "the Server's database is unavailable";
  // Holds the driver error and not a finished ApiError, because the loop feeds it through two
  // conversions.
  struct Case {
    sql::SqlError driver;
    unsigned status;
    std::string_view code;
    std::string_view message;
  };
  // Gives the statement rows one and the same text, so the code alone decides their answer and one
  // search in the loop shows whether the text leaks.
  const auto statement = [](std::string code) {
    return sql::SqlError::make(ErrorKind::statement, "the driver's text", std::move(code));
  };
  // The rows fix how finely codes are told apart. Class 08 codes and the 53 codes listed mean an
  // outage, except 53100, which is a full disk. Class 57 is not taken whole: 57P01 to 57P03 are
  // outages, 57014 stays 500. A bare "08" is 500 as well, so a matching prefix is not enough
  // without the full five characters. The short codes "13" and "5" are SQLite's, and only the
  // first has an answer of its own.
  const Case cases[] = {
      {sql::SqlError::make(ErrorKind::connect, "connection refused"), 503, "DATABASE_UNAVAILABLE",
       "the Server cannot connect to its database"},
      {sql::SqlError::make(ErrorKind::connection, "server closed the connection unexpectedly"), 503,
       "DATABASE_UNAVAILABLE", kUnavailable},
      {sql::SqlError::make(ErrorKind::connection, "no connection to the server"), 503, "DATABASE_UNAVAILABLE",
       kUnavailable},
      {sql::SqlError::make(ErrorKind::pool_timed_out, ""), 503, "DATABASE_UNAVAILABLE", kUnavailable},
      {sql::SqlError::make(ErrorKind::pool_closed, ""), 503, "DATABASE_UNAVAILABLE", kUnavailable},
      {statement("57P01"), 503, "DATABASE_UNAVAILABLE", kUnavailable},            // admin_shutdown
      {statement("57P02"), 503, "DATABASE_UNAVAILABLE", kUnavailable},            // crash_shutdown
      {statement("57P03"), 503, "DATABASE_UNAVAILABLE", kUnavailable},            // cannot_connect_now
      {statement("08000"), 503, "DATABASE_UNAVAILABLE", kUnavailable},            // connection_exception
      {statement("08003"), 503, "DATABASE_UNAVAILABLE", kUnavailable},            // connection_does_not_exist
      {statement("08006"), 503, "DATABASE_UNAVAILABLE", kUnavailable},            // connection_failure
      {statement("08001"), 503, "DATABASE_UNAVAILABLE", kUnavailable},            // sqlclient_unable_to_establish
      {statement("08004"), 503, "DATABASE_UNAVAILABLE", kUnavailable},            // sqlserver_rejected_establishment
      {statement("53000"), 503, "DATABASE_UNAVAILABLE", kUnavailable},            // insufficient_resources
      {statement("53200"), 503, "DATABASE_UNAVAILABLE", kUnavailable},            // out_of_memory
      {statement("53300"), 503, "DATABASE_UNAVAILABLE", kUnavailable},            // too_many_connections
      {statement("53400"), 503, "DATABASE_UNAVAILABLE", kUnavailable},            // configuration_limit_exceeded
      {statement("53100"), 503, "STORAGE_FULL", "the Server's storage is full"},  // disk_full
      {statement("13"), 503, "STORAGE_FULL", "the Server's storage is full"},     // SQLITE_FULL
      {statement("57014"), 500, "INTERNAL_ERROR", "Internal server error"},       // query_canceled
      {statement("22P05"), 500, "INTERNAL_ERROR", "Internal server error"},       // untranslatable_character
      {statement("42P01"), 500, "INTERNAL_ERROR", "Internal server error"},       // undefined_table
      {statement("5"), 500, "INTERNAL_ERROR", "Internal server error"},           // SQLITE_BUSY
      {statement("08"), 500, "INTERNAL_ERROR", "Internal server error"},          // no SQLSTATE
      {sql::SqlError::make(ErrorKind::decode, "column `x`"), 500, "INTERNAL_ERROR", "Internal server error"},
      {sql::SqlError::make(ErrorKind::usage, "parameters"), 500, "INTERNAL_ERROR", "Internal server error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.driver.debug());
    // Both conversions must agree here. No row carries a constraint, so api_error_from_db_error
    // has nothing to map and must end in the same answer as ApiError::database.
    for (const ApiError& error : {ApiError::database(c.driver), api_error_from_db_error(c.driver)}) {
      EXPECT_EQ(error.status(), c.status);
      EXPECT_EQ(error.code(), c.code);
      EXPECT_EQ(error.body_message(), c.message);
      EXPECT_EQ(error.body().find("the driver's text"), std::string::npos);
    }
  }
}

// The constraint class picks the variant: unique gives Conflict, foreign_key gives Invalid, and
// the rest stay Database. The unique and foreign key rows come in pairs, one SQLite code and one
// PostgreSQL code (2067 and 23505, 787 and 23503), so the answer must be the same on both
// dialects.
TEST(ApiError, MapsDriverErrorsByTheirConstraintClass) {
  using sql::Constraint;
  using sql::ErrorKind;
  // Compares the kind and not the status, since Database alone covers several: the test above
  // expects 503 for pool_timed_out and 500 for decode.
  struct Case {
    sql::SqlError driver;
    ApiError::Kind kind;
    std::string_view display;
  };
  // Check and not-null violations are not blamed on the caller and keep the generic text.
  // row_not_found is Database too, so this mapping does not yield a 404; code that wants one has
  // to produce not_found itself.
  const Case cases[] = {
      {sql::SqlError::make(ErrorKind::statement, "UNIQUE constraint failed: t.slug", "2067", Constraint::unique),
       ApiError::Kind::Conflict, "resource already exists"},
      {sql::SqlError::make(ErrorKind::statement, "duplicate key", "23505", Constraint::unique),
       ApiError::Kind::Conflict, "resource already exists"},
      {sql::SqlError::make(ErrorKind::statement, "FOREIGN KEY constraint failed", "787", Constraint::foreign_key),
       ApiError::Kind::Invalid, "referenced resource does not exist"},
      {sql::SqlError::make(ErrorKind::statement, "violates foreign key", "23503", Constraint::foreign_key),
       ApiError::Kind::Invalid, "referenced resource does not exist"},
      {sql::SqlError::make(ErrorKind::statement, "CHECK constraint failed", "275", Constraint::check),
       ApiError::Kind::Database, "database request failed"},
      {sql::SqlError::make(ErrorKind::statement, "NOT NULL constraint failed", "1299", Constraint::not_null),
       ApiError::Kind::Database, "database request failed"},
      {sql::SqlError::make(ErrorKind::pool_timed_out, ""), ApiError::Kind::Database, "database request failed"},
      {sql::SqlError::make(ErrorKind::decode, "column `x`: expected text, found NULL"), ApiError::Kind::Database,
       "database request failed"},
      {sql::SqlError::make(ErrorKind::row_not_found, ""), ApiError::Kind::Database, "database request failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.driver.debug());
    const ApiError mapped = api_error_from_db_error(c.driver);
    EXPECT_EQ(mapped.kind(), c.kind);
    EXPECT_EQ(mapped.display(), c.display);
    // The mapped answers drop the driver's text; Database keeps it for the logs.
    EXPECT_EQ(mapped.database_error().has_value(), c.kind == ApiError::Kind::Database);
  }
}

TEST(JsonResponse, WritesValuesCompactlyWithStatus200) {
  // b is set before a, yet the expected text starts with a: members are written in key order, not
  // in the order they were added.
  Json value = Json::object();
  value["b"] = json::json_integer(1);
  // The float must be written as 1.0 while the integer stays 1, so a reader can still tell the two
  // number types apart.
  value["a"] = Json::array({json::json_float(1.0), "x"});
  const JsonResponse response = json_value_into_response(value);
  EXPECT_EQ(response.status, 200u);
  EXPECT_EQ(response.content_type, "application/json");
  EXPECT_EQ(response.body, R"({"a":[1.0,"x"],"b":1})");
}

// Presence decides, not content: unset prints nothing, while set to an empty string prints the
// line. The environment belongs to the whole process, so the variable is cleared before the first
// call and again at the end, or later tests in this program would see it.
TEST(StartupFailure, WritesOneDiagnosticLineOnlyWhenTheVariableIsPresent) {
  const ApiError error = ApiError::invalid("database URL must use postgres://, postgresql://, or sqlite:");
  ::unsetenv("WEXO_SERVER_DIAGNOSTICS");
  ::testing::internal::CaptureStderr();
  // The error comes back whether or not a line is printed, so a caller can report and return it in
  // one step.
  ApiError returned = report_startup_failure("connect", error);
  // Reading the captured text also ends the capture, which is why a new one is started before the
  // second call.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(returned.debug(), error.debug());

  ::setenv("WEXO_SERVER_DIAGNOSTICS", "", 1);
  ::testing::internal::CaptureStderr();
  returned = report_startup_failure("migrate", ApiError::migration("Dirty(3)"));
  // The line uses the debug form, which names the variant and keeps the detail, unlike the body a
  // client gets. The comparison is exact, so one line with one line break is all that may be
  // written.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "wexo server startup failed during migrate: Migration(Dirty(3))\n");
  EXPECT_EQ(returned.kind(), ApiError::Kind::Migration);
  ::unsetenv("WEXO_SERVER_DIAGNOSTICS");
}

}  // namespace api_error_test
}  // namespace wexo::server
