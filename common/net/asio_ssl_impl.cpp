// Asio's TLS implementation, compiled once here.
#include <boost/asio/ssl/impl/src.hpp>
