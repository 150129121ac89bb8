// The Database methods of one area, Enrollment tokens: defined in gateway_enrollments.cpp (all in
// server/db/). Part of the class body: server/db/database.hpp includes it between the braces of
// class Database, and nothing else may.
#ifndef WEXO_DATABASE_CLASS_BODY
#error "included by server/db/database.hpp only, inside class Database"
#endif

// Stores a new enrollment and, in the same transaction, first sets revoked_at (the database's now)
// on every unconsumed, unrevoked enrollment of its deployment, expired ones too. Conflict "resource
// already exists" for an id or digest already stored; Invalid "referenced resource does not exist"
// for an App or deployment gone; nothing is revoked unless the new row is stored.
Awaitable<Result<void, ApiError>> issue_gateway_enrollment(NewGatewayEnrollment enrollment) const;
