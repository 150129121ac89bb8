#pragma once
// A name resolver for tests: answers from a fixed table of host name to IP addresses; any other
// name fails with "failed to lookup address information: no such host".

#include <map>
#include <string>
#include <vector>

#include "common/platform/local_address.hpp"

namespace wexo::testing {

HostResolver table_resolver(std::map<std::string, std::vector<std::string>> table);

}  // namespace wexo::testing
