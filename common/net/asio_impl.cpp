// Asio's implementation, compiled once here; every user sees only declarations. Asio's TLS part is
// asio_ssl_impl.cpp and Beast's beast_impl.cpp, so the three compile in parallel.
#include <boost/asio/impl/src.hpp>
