// devnode: a simulated ledger node for local development and tests.
//
//   devnode [--host 127.0.0.1] [--port 8801]
//
// The wallet password, when one is wanted, comes from the environment
// variable DEVNODE_WALLET_PASSWORD (never from the command line, which other
// users can read); without it the wallet has no password.
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "devnode/node.hpp"
#include "devnode/server.hpp"

namespace {

int Usage() {
  std::cerr << "usage: devnode [--host ADDR] [--port PORT]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  vg::devnode::ServerOptions sopt;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if ((a == "--host" || a == "--port") && i + 1 < argc) {
      std::string v = argv[++i];
      if (a == "--host") {
        sopt.host = v;
      } else {
        char* end = nullptr;
        long p = std::strtol(v.c_str(), &end, 10);
        if (end == v.c_str() || *end != '\0' || p < 0 || p > 65535) return Usage();
        sopt.port = static_cast<unsigned short>(p);
      }
    } else {
      return Usage();
    }
  }
  vg::devnode::NodeOptions nopt;
  if (const char* pw = std::getenv("DEVNODE_WALLET_PASSWORD")) nopt.wallet_password = pw;
  nopt.listen_port = sopt.port;
  vg::devnode::Node node(nopt);
  std::string err = vg::devnode::Serve(sopt, [&node](const std::string& body) { return node.Handle(body); });
  std::cerr << "devnode: " << err << "\n";
  return 1;
}
