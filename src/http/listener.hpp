#pragma once
// Accepts connections into the I/O threads' contexts in turn, up to the cap.
// At the cap, it takes one waiting connection from the backlog and makes room
// for it by closing the longest-idle connection, as soon as one has waited
// long enough. A client at its own cap has the new connection closed. Its
// coroutine holds it, so that it goes with the first I/O context.
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "base/async.hpp"
#include "base/error.hpp"
#include "http/client_counts.hpp"
#include "http/io_threads.hpp"
#include "http/server_state.hpp"

namespace vg::http {

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  using tcp = boost::asio::ip::tcp;

  // Binds the options' address on the first I/O context; `bound` is then the
  // address listened on, as "host:port". Fails with the address and the
  // system's message.
  static Result<std::shared_ptr<Listener>> Open(IoThreads& threads, Shared& shared, std::string& bound);

  // `acceptor` is bound already.
  Listener(tcp::acceptor&& acceptor, IoThreads& threads, Shared& shared);

  vg::Awaitable<void> Run();
  void Close();

 private:
  bool AtCap() const { return shared_.open.load(std::memory_order_relaxed) >= shared_.options.max_connections; }
  bool MakeRoom();
  void HandOver(tcp::socket socket, const tcp::endpoint& peer);

  tcp::acceptor acceptor_;
  IoThreads& threads_;
  Shared& shared_;
  tcp::endpoint::protocol_type protocol_ = tcp::v4();  // of the listening socket, so of every connection
  size_t next_ = 0;                                    // the I/O thread of the next connection
  std::optional<tcp::socket> waiting_;                 // taken from the backlog at the cap
  tcp::endpoint waiting_peer_;
  Clock::time_point evicted_at_{};  // when MakeRoom last asked for a connection to close
  size_t open_at_eviction_ = 0;     // and how many were open then
};

}  // namespace vg::http
