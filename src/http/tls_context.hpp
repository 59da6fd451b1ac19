#pragma once
// The TLS side of a listener: the server context made from PEM files (TLS 1.2
// and 1.3 only, the server's cipher preference, ALPN http/1.1, client
// certificates required when a CA file is named), and the one in force for
// new handshakes. Reloading makes a new context and swaps it in: connections
// keep the context they were made with (OpenSSL counts its references), and
// a pair that does not load leaves the one in force as it was.
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <memory>
#include <mutex>
#include <string>

#include "base/async.hpp"
#include "base/error.hpp"
#include "http/tls_files.hpp"

namespace vg::http {

using TlsStream = boost::asio::ssl::stream<TcpSocket>;

// A context for the files, or why not (the file, and OpenSSL's reason; never the files' contents).
Result<std::shared_ptr<boost::asio::ssl::context>> MakeServerContext(const TlsFiles& files);

// The subject CN of the verified peer certificate of `stream`; empty when none.
std::string PeerCommonName(TlsStream& stream);

class TlsContexts {
 public:
  // Loads the files now; fails as MakeServerContext does.
  static Result<std::unique_ptr<TlsContexts>> Open(TlsFiles files);

  // The context of the next handshake. Any thread.
  std::shared_ptr<boost::asio::ssl::context> Current() const;
  // Loads the files again and swaps the new context in; logs either way.
  void Reload();
  // Reloads when a file's size, time or inode has changed since the last load.
  void ReloadIfChanged();

 private:
  explicit TlsContexts(TlsFiles files) : files_(std::move(files)) {}
  std::string Stamp() const;

  const TlsFiles files_;
  mutable std::mutex mu_;
  std::shared_ptr<boost::asio::ssl::context> current_;
  std::string stamp_;  // of the files when last looked at; touched by the reloading thread only
  std::mutex reload_mu_;
};

}  // namespace vg::http
