#pragma once
// The log line of an answer that a database failure decided: the answer a client gets says only
// "Internal server error" or that the database is unavailable, so the cause is logged here, at most
// one line a second (with how many were left out since the last one).

#include "server/error/api_error.hpp"

namespace wexo::server {

// Logs `error`'s driver error when it is a Database error; other errors are not logged.
void log_database_failure(const ApiError& error);

}  // namespace wexo::server
