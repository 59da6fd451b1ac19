// devnode: a simulated ledger node for local development and tests.
//
//   devnode [--host 127.0.0.1] [--port 8801] [--max-connections 1024] [--keep-blocks 100000]
//           [--block-interval SECONDS]
//
// --block-interval makes a block every that many seconds on its own (0, the
// default: blocks come only with transactions).
//
// The wallet password, when one is wanted, comes from the environment
// variable DEVNODE_WALLET_PASSWORD (never from the command line, which other
// users can read); without it the wallet has no password.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "devnode/node.hpp"
#include "devnode/server.hpp"

namespace {

int Usage() {
  std::cerr << "usage: devnode [--host ADDR] [--port PORT] [--max-connections N] [--keep-blocks N]"
               " [--block-interval SECONDS]\n";
  return 2;
}

// A whole decimal number in [lo, hi]; false otherwise.
bool ParseNumber(const std::string& v, long long lo, long long hi, long long& out) {
  char* end = nullptr;
  errno = 0;
  const long long n = std::strtoll(v.c_str(), &end, 10);
  if (end == v.c_str() || *end != '\0' || errno != 0 || n < lo || n > hi) return false;
  out = n;
  return true;
}

// Descriptors besides the connections: the listener, standard streams, the
// random source and what the runtime opens.
constexpr std::size_t kSpareDescriptors = 32;

// Raises the soft descriptor limit to what the connection cap needs (up to
// the hard limit); with a hard limit below that, lowers the cap to fit.
void FitDescriptors(vg::devnode::ServerOptions& opt) {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  const rlim_t want = static_cast<rlim_t>(opt.max_connections + kSpareDescriptors);
  if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < want) {
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max == RLIM_INFINITY ? want : std::min(want, lim.rlim_max);
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < want) {
    const std::size_t fit = lim.rlim_cur > kSpareDescriptors * 2 ? lim.rlim_cur - kSpareDescriptors : kSpareDescriptors;
    std::cerr << "devnode: the descriptor limit " << lim.rlim_cur << " leaves room for " << fit << " of "
              << opt.max_connections << " connections; more are closed at once\n";
    opt.max_connections = fit;
  }
}

}  // namespace

int main(int argc, char** argv) {
  vg::devnode::ServerOptions sopt;
  vg::devnode::NodeOptions nopt;
  long long block_interval = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string v = argv[++i];
    long long n = 0;
    if (a == "--host") {
      sopt.host = v;
    } else if (a == "--port") {
      if (!ParseNumber(v, 0, 65535, n)) return Usage();
      sopt.port = static_cast<unsigned short>(n);
    } else if (a == "--max-connections") {
      if (!ParseNumber(v, 1, 1'000'000, n)) return Usage();
      sopt.max_connections = static_cast<std::size_t>(n);
    } else if (a == "--keep-blocks") {
      if (!ParseNumber(v, 1, 100'000'000, n)) return Usage();
      nopt.keep_blocks = static_cast<std::size_t>(n);
    } else if (a == "--block-interval") {
      if (!ParseNumber(v, 0, 86'400, block_interval)) return Usage();
    } else {
      return Usage();
    }
  }
  FitDescriptors(sopt);
  if (const char* pw = std::getenv("DEVNODE_WALLET_PASSWORD")) nopt.wallet_password = pw;
  nopt.listen_port = sopt.port;
  vg::devnode::Node node(nopt);
  if (block_interval > 0) {
    std::thread([&node, every = std::chrono::seconds(block_interval)] {
      for (auto next = std::chrono::steady_clock::now() + every;; next += every) {
        std::this_thread::sleep_until(next);
        node.MakeBlock();
      }
    }).detach();
  }
  std::string err = vg::devnode::Serve(sopt, [&node](const std::string& body) { return node.Handle(body); });
  std::cerr << "devnode: " << err << "\n";
  return 1;
}
