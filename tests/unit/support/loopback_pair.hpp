#pragma once
// A TCP connection over 127.0.0.1 whose two ends the test holds: the client's
// end as a Beast stream on the test's context, and the peer as a plain socket
// that the test drives by hand (writes, closes, resets) before a read starts.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace vg::testing {

struct LoopbackPair {
  explicit LoopbackPair(boost::asio::io_context& io) : stream(io), peer(io) {
    using boost::asio::ip::tcp;
    tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    stream.connect(acceptor.local_endpoint());
    peer = acceptor.accept();
  }

  boost::beast::tcp_stream stream;
  boost::asio::ip::tcp::socket peer;
};

}  // namespace vg::testing
