// Boost.JSON compiled header-only, once, for the reference benchmarks.
#include <boost/json/src.hpp>
