#pragma once
// The Server's one error type: what every handler, database method and start-up step fails with.
// Each variant has an HTTP status, an error code and a message; database, migration and internal
// failures reach clients only as "Internal server error", except a full store (503 STORAGE_FULL), a
// SQLite file removed or replaced under the Server, and a database that cannot be reached or went
// away (503 DATABASE_UNAVAILABLE, sql::SqlError::database_unavailable), which say so.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/sql/sql_error.hpp"

namespace wexo::server {

// A finished HTTP answer in plain form; the router copies it into its own response type.
struct JsonResponse {
  unsigned status = 200;
  std::string content_type;
  std::string body;
};

class ApiError {
 public:
  // In declaration order; the names are those of the debug form.
  enum class Kind : std::uint8_t {
    Unauthorized,
    Forbidden,
    Invalid,
    NotFound,
    Conflict,
    ModelRequired,
    AgentAccessDenied,
    EndpointAccessDenied,
    AppDisabled,
    AgentGatewayCredentialRevoked,
    AgentGatewayUnavailable,
    AgentDeploymentUnavailable,
    Backpressure,
    Timeout,
    RuntimeNotPublished,
    RuntimeExtensionUnavailable,
    DeploymentAuthorityUnavailable,
    AgentGateway,
    Provider,
    Database,
    Migration,
    Internal,
  };

  static ApiError unauthorized() { return ApiError(Kind::Unauthorized); }
  static ApiError forbidden() { return ApiError(Kind::Forbidden); }
  static ApiError invalid(std::string message) { return ApiError(Kind::Invalid, std::move(message)); }
  static ApiError not_found() { return ApiError(Kind::NotFound); }
  static ApiError conflict(std::string message) { return ApiError(Kind::Conflict, std::move(message)); }
  static ApiError model_required() { return ApiError(Kind::ModelRequired); }
  static ApiError agent_access_denied() { return ApiError(Kind::AgentAccessDenied); }
  static ApiError endpoint_access_denied() { return ApiError(Kind::EndpointAccessDenied); }
  static ApiError app_disabled() { return ApiError(Kind::AppDisabled); }
  static ApiError agent_gateway_credential_revoked() { return ApiError(Kind::AgentGatewayCredentialRevoked); }
  static ApiError agent_gateway_unavailable() { return ApiError(Kind::AgentGatewayUnavailable); }
  static ApiError agent_deployment_unavailable() { return ApiError(Kind::AgentDeploymentUnavailable); }
  static ApiError backpressure() { return ApiError(Kind::Backpressure); }
  static ApiError timeout() { return ApiError(Kind::Timeout); }
  static ApiError runtime_not_published() { return ApiError(Kind::RuntimeNotPublished); }
  static ApiError runtime_extension_unavailable() { return ApiError(Kind::RuntimeExtensionUnavailable); }
  static ApiError deployment_authority_unavailable() { return ApiError(Kind::DeploymentAuthorityUnavailable); }
  static ApiError agent_gateway(std::string message) { return ApiError(Kind::AgentGateway, std::move(message)); }
  static ApiError provider(std::string message) { return ApiError(Kind::Provider, std::move(message)); }
  // The plain conversion of a driver error: used where no constraint can be hit (reads).
  static ApiError database(sql::SqlError error);
  // The same conversion, for generic code that builds its error type from a driver error
  // (Pool::transaction).
  explicit ApiError(sql::SqlError error) : ApiError(database(std::move(error))) {}
  // Carries the migration runner's error in its debug form.
  static ApiError migration(std::string runner_error_debug);
  static ApiError internal() { return ApiError(Kind::Internal); }

  Kind kind() const { return kind_; }
  unsigned status() const;
  std::string_view code() const;
  // The display text (`ApiError::fmt`): the carried message for Invalid, Conflict, AgentGateway and
  // Provider; the fixed text of the variant otherwise ("database request failed" for Database).
  std::string display() const;
  // The variant name, with the carried value in parentheses where there is one:
  // `NotFound`, `Invalid("bad")`, `Database(PoolTimedOut)`.
  std::string debug() const;
  // What the body's `message` carries: the display text, or "Internal server error".
  std::string body_message() const;
  // {"error":{"code":"...","message":"..."}}, compact.
  std::string body() const;
  // The status and the JSON body (`ApiError::into_response`).
  JsonResponse into_response() const;

  // The driver error a Database variant carries.
  const std::optional<sql::SqlError>& database_error() const { return database_error_; }

 private:
  explicit ApiError(Kind kind, std::string message = {}) : kind_(kind), message_(std::move(message)) {}

  Kind kind_;
  std::string message_;  // Invalid, Conflict, AgentGateway, Provider; Migration: the runner's error
  std::optional<sql::SqlError> database_error_;
};

// The mapping of a driver error raised by a statement that creates or deletes records: a unique
// violation is Conflict "resource already exists", a foreign-key violation is Invalid "referenced
// resource does not exist" (the driver's text is dropped); anything else is Database.
ApiError api_error_from_db_error(sql::SqlError error);

}  // namespace wexo::server
