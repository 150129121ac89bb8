// Beast's implementation, compiled once here.
#include <boost/beast/src.hpp>
