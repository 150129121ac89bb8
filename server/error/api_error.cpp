/*
 * Turns a failure into what a client gets (status, code, JSON body) and what a log gets (the debug
 * form), looked up in one table indexed by the error's kind. The lookup by kind alone serves
 * display() and debug(); the one that also takes the driver error can replace the Database row
 * with a 503 and serves status(), code() and body_message(). into_response() joins status and
 * body, which therefore agree. Database failures enter through database(), directly or by way of
 * api_error_from_db_error(), which first picks out constraint violations.
 */
#include "server/error/api_error.hpp"

#include "common/debug_text.hpp"
#include "common/json/writer.hpp"
#include "server/error/json_response.hpp"

namespace wexo::server {
namespace {

struct Row {
  std::string_view name;
  unsigned status;
  std::string_view code;
  std::string_view text;  // empty: the carried message
};

// One row per variant, in declaration order.
constexpr Row kRows[] = {
    {"Unauthorized", 401, "UNAUTHORIZED", "authentication required"},
    {"Forbidden", 403, "FORBIDDEN", "forbidden"},
    {"Invalid", 400, "INVALID_REQUEST", ""},
    {"NotFound", 404, "NOT_FOUND", "resource not found"},
    {"Conflict", 409, "CONFLICT", ""},
    {"ModelRequired", 400, "model_required", "model is required"},
    {"AgentAccessDenied", 403, "agent_access_denied", "the requested agent is not available to this project key"},
    {"EndpointAccessDenied", 403, "endpoint_access_denied", "the API key does not permit this endpoint"},
    {"AppDisabled", 403, "app_disabled", "this App is disabled"},
    {"AgentGatewayCredentialRevoked", 409, "gateway_credential_revoked", "the agent gateway credential was revoked"},
    {"AgentGatewayUnavailable", 503, "AGENT_GATEWAY_UNAVAILABLE", "agent gateway is not available"},
    {"AgentDeploymentUnavailable", 503, "AGENT_DEPLOYMENT_UNAVAILABLE",
     "the agent is not assigned to a deployment that allows remote invocation; turn on "
     "Allow remote invocation (remoteInvocationEnabled) in the settings of the deployment that holds its gateway"},
    {"Backpressure", 429, "BACKPRESSURE", "agent gateway is busy"},
    {"Timeout", 504, "REQUEST_TIMEOUT", "agent request timed out"},
    {"RuntimeNotPublished", 409, "project_runtime_not_published", "the project runtime has not been published"},
    {"RuntimeExtensionUnavailable", 503, "runtime_extension_unavailable",
     "the project runtime is temporarily unavailable"},
    {"DeploymentAuthorityUnavailable", 503, "deployment_authority_unavailable",
     "deployment authority is temporarily unavailable"},
    {"AgentGateway", 502, "AGENT_GATEWAY_ERROR", ""},
    {"Provider", 502, "PROVIDER_ERROR", ""},
    {"Database", 500, "INTERNAL_ERROR", "database request failed"},
    {"Migration", 500, "INTERNAL_ERROR", "migration failed"},
    {"Internal", 500, "INTERNAL_ERROR", "internal server error"},
};
// row_of() indexes the table by the enumerator's value without a bounds check. This compares
// counts only, so the row order has to be kept by hand, and Internal has to stay the last
// enumerator.
static_assert(std::size(kRows) == static_cast<std::size_t>(ApiError::Kind::Internal) + 1);

// Database failures the operator has to mend, answered as such instead of as an internal error.
constexpr Row kStorageFull{"Database", 503, "STORAGE_FULL", "the Server's storage is full"};
constexpr Row kDatabaseMoved{"Database", 503, "DATABASE_UNAVAILABLE",
                             "the Server's database file was removed or replaced; restart the Server"};
constexpr Row kDatabaseReplaced{"Database", 503, "DATABASE_UNAVAILABLE",
                                "the Server's database was dropped or replaced; restart the Server"};
constexpr Row kDatabaseUnreachable{"Database", 503, "DATABASE_UNAVAILABLE",
                                   "the Server cannot connect to its database"};
constexpr Row kDatabaseUnavailable{"Database", 503, "DATABASE_UNAVAILABLE", "the Server's database is unavailable"};

const Row& row_of(ApiError::Kind kind) { return kRows[static_cast<std::size_t>(kind)]; }

// The first match wins, so a failure that meets several tests gets the earliest row, and the
// general unavailable row comes last. With no driver error, or one that meets no test, the kind's
// own row is used. A full store thus answers 503 STORAGE_FULL instead of 500 INTERNAL_ERROR.
const Row& row_of(ApiError::Kind kind, const std::optional<sql::SqlError>& database_error) {
  if (database_error && database_error->storage_full()) return kStorageFull;
  if (database_error && database_error->kind == sql::ErrorKind::replaced) return kDatabaseReplaced;
  if (database_error && database_error->database_moved()) return kDatabaseMoved;
  if (database_error && database_error->kind == sql::ErrorKind::connect) return kDatabaseUnreachable;
  if (database_error && database_error->database_unavailable()) return kDatabaseUnavailable;
  return row_of(kind);
}

// Kinds whose own text is withheld from clients. AgentGateway and Provider are not among them, so
// their carried messages reach the client as given.
bool hides_details(ApiError::Kind kind) {
  return kind == ApiError::Kind::Database || kind == ApiError::Kind::Migration || kind == ApiError::Kind::Internal;
}

}  // namespace

// Database errors are made only here, always with database_error_ filled; debug() relies on that
// when it dereferences the optional.
ApiError ApiError::database(sql::SqlError error) {
  ApiError out(Kind::Database);
  out.database_error_ = std::move(error);
  return out;
}

ApiError ApiError::migration(std::string runner_error_debug) {
  return ApiError(Kind::Migration, std::move(runner_error_debug));
}

unsigned ApiError::status() const { return row_of(kind_, database_error_).status; }
std::string_view ApiError::code() const { return row_of(kind_, database_error_).code; }

// Ignores the driver error: for a full store this still gives "database request failed", while
// body_message() names the storage.
std::string ApiError::display() const {
  const Row& row = row_of(kind_);
  return row.text.empty() ? message_ : std::string(row.text);
}

std::string ApiError::debug() const {
  std::string out(row_of(kind_).name);
  switch (kind_) {
    case Kind::Invalid:
    case Kind::Conflict:
    case Kind::AgentGateway:
    case Kind::Provider: return out + "(" + debug_quoted(message_) + ")";
    case Kind::Database: return out + "(" + database_error_->debug() + ")";
    // Not quoted, unlike the messages above, because the text is already in debug form.
    case Kind::Migration: return out + "(" + message_ + ")";
    default: return out;
  }
}

std::string ApiError::body_message() const {
  const Row& row = row_of(kind_, database_error_);
  // Comparing addresses tells whether a database override was chosen; it works because both
  // lookups return references to the constants, not copies. An override's text skips the hiding
  // below, which would turn it into "Internal server error".
  if (&row != &row_of(kind_)) return std::string(row.text);
  return hides_details(kind_) ? "Internal server error" : display();
}

// For not_found() this gives {"error":{"code":"NOT_FOUND","message":"resource not found"}}. The
// message goes through the JSON string writer because a carried one can hold quotes.
std::string ApiError::body() const {
  std::string out = R"({"error":{"code":)";
  json::append_json_string(out, code());
  out += R"(,"message":)";
  json::append_json_string(out, body_message());
  out += "}}";
  return out;
}

JsonResponse ApiError::into_response() const {
  JsonResponse response = json_text_into_response(body());
  // The helper fills in 200, so the real status has to be set after it.
  response.status = status();
  return response;
}

ApiError api_error_from_db_error(sql::SqlError error) {
  switch (error.classify()) {
    case sql::ErrorClass::conflict: return ApiError::conflict("resource already exists");
    case sql::ErrorClass::invalid: return ApiError::invalid("referenced resource does not exist");
    case sql::ErrorClass::database: break;
  }
  // The error is moved only here, after classify() has read it.
  return ApiError::database(std::move(error));
}

}  // namespace wexo::server
