#pragma once
// App ids: "wexo_app_" followed by two random version-4 UUIDs written as 32 lower-case hexadecimal
// digits each (73 characters). The same text is the public id of the App's registration
// distribution.

#include <string>

namespace wexo::server::db {

std::string make_app_id();

}  // namespace wexo::server::db
