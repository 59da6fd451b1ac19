/*
 * Keeps one pool for the whole process, built on first use even when threads race.
 */
#include "deploy/blocking.hpp"

namespace vg::deploy {

boost::asio::thread_pool& BlockingPool() {
  static boost::asio::thread_pool pool(kBlockingThreads);
  return pool;
}

}  // namespace vg::deploy
