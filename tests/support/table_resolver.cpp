/*
 * Builds a closure that owns its table and answers from it alone, giving each address listed for
 * the host the caller's port, in table order. A host listed with no addresses succeeds with an
 * empty result.
 */
#include "tests/support/table_resolver.hpp"

namespace wexo::testing {

HostResolver table_resolver(std::map<std::string, std::vector<std::string>> table) {
  return [table = std::move(table)](const std::string& host,
                                    std::uint16_t port) -> Result<std::vector<SocketAddress>, std::string> {
    const auto it = table.find(host);
    if (it == table.end()) {
      return unexpected(std::string("failed to lookup address information: no such host"));
    }
    std::vector<SocketAddress> out;
    for (const std::string& ip : it->second) out.push_back({*parse_ip_address(ip), port});
    return out;
  };
}

}  // namespace wexo::testing
