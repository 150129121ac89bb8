// HttpClient's exchanges over TLS (https://).
#include "common/net/detail/http_round_trip.hpp"

namespace wexo::net::detail {
template boost::asio::awaitable<RoundTripOutcome> round_trip<TlsStream>(TlsStream&, OutgoingRequest&, std::size_t,
                                                                        std::size_t, bool, ByteBudget*);
}  // namespace wexo::net::detail
