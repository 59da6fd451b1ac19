#pragma once
// Writes an answer on a connection: the head as Beast would write it, then
// the body and its parts as they are, right away as far as the socket takes
// them without waiting (usually all of it, in one system call); what is left,
// and the answers that Beast writes (a file, a HEAD answer, a head that
// wire::HeadBytes does not write), asynchronously.
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/message_generator.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/async.hpp"
#include "http/dispatch.hpp"

namespace vg::http {

// The bound of a write, kept by the connection: told when a write starts to
// wait for the socket and as each part of it is taken.
class WriteDeadline {
 public:
  virtual void WriteStarted() = 0;
  virtual void WriteProgressed() = 0;
  // No write is pending: the connection waits for something to send.
  virtual void WriteEnded() {}

 protected:
  ~WriteDeadline() = default;
};

// What the request asked of the answer's framing.
struct AnswerHead {
  unsigned version = 11;  // HTTP/1.0 or 1.1
  bool head = false;      // a HEAD request: the head only
  bool keep_alive = true;
};

class AnswerWriter {
 public:
  AnswerWriter(TcpSocket& socket, WriteDeadline& deadline) : socket_(socket), deadline_(deadline) {}

  // Writes the lines the request logged, then as much of `r` as the socket
  // takes now. True or false when that ended the write (written whole, or
  // failed); nullopt when Rest must go on.
  std::optional<bool> Now(Reply& r, AnswerHead h);
  // The rest of the write that Now began. True when written whole.
  vg::Awaitable<bool> Rest(Reply& r, AnswerHead h);
  // The head of an event stream's answer (wire::StreamHeadBytes).
  static std::string StreamHead(const Reply& r, AnswerHead h);

 private:
  vg::Awaitable<bool> Send(boost::beast::http::message_generator& msg);
  size_t WriteOutNow(boost::system::error_code& ec);

  TcpSocket& socket_;
  WriteDeadline& deadline_;
  std::string head_buf_;                        // the head of the answer being written
  std::vector<boost::asio::const_buffer> out_;  // what is left of it to write
  size_t out_first_ = 0;                        // out_[out_first_] is the first buffer not written whole
};

// The body bytes of a reply in parts.
uint64_t PartsSize(const std::vector<std::string>& parts);

}  // namespace vg::http
