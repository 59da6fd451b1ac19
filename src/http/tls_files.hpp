#pragma once
// The PEM files of a TLS listener, as the configuration names them.
#include <string>

namespace vg::http {

struct TlsFiles {
  std::string cert;       // certificate chain; empty: plain HTTP
  std::string key;        // private key
  std::string client_ca;  // CAs of client certificates, which are then required; empty: none asked for
  bool enabled() const { return !cert.empty(); }
};

}  // namespace vg::http
