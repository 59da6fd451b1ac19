#pragma once
// The first read of an answer on a pooled plain-TCP connection, and what Asio
// found when it tried it at once (private to the client's sources).
//
// Asio tries a read on a socket as soon as it is started, before it waits for
// the socket to become readable. On a connection that sat idle in the pool,
// that attempt finding nothing tells what a peek would: the peer has neither
// closed nor reset the connection, and has sent nothing unasked. So the client
// starts the answer's first read before it writes the request, and writes the
// request only when the attempt found nothing: one system call per call fewer
// than a peek followed by the read.
//
// Asio tells nobody how that attempt went, so the reading operation for the
// buffer type below is this file's own: Asio's own for Boost 1.81 (the
// receive it performs and the statuses it returns), plus a note of the
// outcome to the FirstReadWatch of the thread. The buffer type exists only
// here, so no other read in the program uses this operation.
#include <boost/asio/buffer.hpp>
#include <boost/asio/detail/reactive_socket_recv_op.hpp>
#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/version.hpp>
#include <utility>

static_assert(BOOST_VERSION == 108100,
              "the reading operation below follows Boost 1.81's own: compare it with this version's");

namespace vg::http::detail {

// The buffer of an answer's first read: a sequence of one.
struct FirstReadBuffer {
  using value_type = boost::asio::mutable_buffer;
  using const_iterator = const boost::asio::mutable_buffer*;
  explicit FirstReadBuffer(boost::asio::mutable_buffer b) : buffer(b) {}
  const_iterator begin() const { return &buffer; }
  const_iterator end() const { return &buffer + 1; }
  boost::asio::mutable_buffer buffer;
};

enum class FirstRead {
  NotTried,    // Asio queued the read without trying it
  NothingYet,  // tried: nothing to read, the read waits
  Finished,    // tried: it read bytes or the end, or failed
};

// While one lives, the first attempt of a read with FirstReadBuffer on its
// socket, on this thread, is noted. The attempt is made (or not) before the
// call that starts the read returns.
class FirstReadWatch {
 public:
  explicit FirstReadWatch(int fd) : fd_(fd), outer_(std::exchange(current_, this)) {}
  FirstReadWatch(const FirstReadWatch&) = delete;
  FirstReadWatch& operator=(const FirstReadWatch&) = delete;
  ~FirstReadWatch() { current_ = outer_; }

  FirstRead outcome() const { return outcome_; }

  static void Note(int fd, bool finished) {
    FirstReadWatch* w = current_;
    if (w && w->fd_ == fd && w->outcome_ == FirstRead::NotTried) {
      w->outcome_ = finished ? FirstRead::Finished : FirstRead::NothingYet;
    }
  }

 private:
  static inline thread_local FirstReadWatch* current_ = nullptr;
  int fd_;
  FirstReadWatch* outer_;
  FirstRead outcome_ = FirstRead::NotTried;
};

}  // namespace vg::http::detail

namespace boost::asio::detail {

// Beast's stream hands the socket a prefix view of the buffer it was given.
template <>
class reactive_socket_recv_op_base<boost::beast::buffers_prefix_view<vg::http::detail::FirstReadBuffer>>
    : public reactor_op {
 public:
  using buffers_type = boost::beast::buffers_prefix_view<vg::http::detail::FirstReadBuffer>;

  reactive_socket_recv_op_base(const boost::system::error_code& success_ec, socket_type socket,
                               socket_ops::state_type state, const buffers_type& buffers,
                               socket_base::message_flags flags, func_type complete_func)
      : reactor_op(success_ec, &reactive_socket_recv_op_base::do_perform, complete_func),
        socket_(socket),
        state_(state),
        buffer_(buffers.begin() == buffers.end() ? mutable_buffer() : mutable_buffer(*buffers.begin())),
        flags_(flags) {}

  static status do_perform(reactor_op* base) {
    auto* o = static_cast<reactive_socket_recv_op_base*>(base);
    const bool stream = (o->state_ & socket_ops::stream_oriented) != 0;
    status result = socket_ops::non_blocking_recv1(o->socket_, o->buffer_.data(), o->buffer_.size(), o->flags_, stream,
                                                   o->ec_, o->bytes_transferred_)
                        ? done
                        : not_done;
    if (result == done && stream && o->bytes_transferred_ == 0) result = done_and_exhausted;
    vg::http::detail::FirstReadWatch::Note(o->socket_, result != not_done);
    return result;
  }

 private:
  socket_type socket_;
  socket_ops::state_type state_;
  mutable_buffer buffer_;
  socket_base::message_flags flags_;
};

}  // namespace boost::asio::detail
