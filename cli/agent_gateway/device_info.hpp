#pragma once
// The description of this machine that the Agent Gateway sends to the Server.

#include "common/json/value.hpp"

namespace wexo::cli {

// {"application":{"name":"Wexo","version":"0.1.12"},"device":{"architecture":"x86_64","hostname":H},
//  "kind":"computer","name":"Wexo on " + H,"platform":"windows"}. H is the first of HOSTNAME, HOST,
// COMPUTERNAME that is set and valid UTF-8, trimmed; "local computer" when none is or the trimmed
// value is empty (a blank variable does not fall through to the next one).
Json gateway_device_info();

}  // namespace wexo::cli
