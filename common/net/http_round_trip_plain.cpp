// HttpClient's exchanges over plain TCP (http://).
#include "common/net/detail/http_round_trip.hpp"

namespace wexo::net::detail {
template boost::asio::awaitable<RoundTripOutcome> round_trip<PlainStream>(PlainStream&, OutgoingRequest&, std::size_t,
                                                                          std::size_t, bool, ByteBudget*);
}  // namespace wexo::net::detail
