#include "http/client_call.hpp"

namespace vg::http::detail {
namespace {

// Largest answer head (status line and headers) that is read.
constexpr uint32_t kMaxAnswerHead = 64 << 10;
// Free room in the read buffer while a body is read.
constexpr size_t kBodyReadRoom = 64 << 10;
// Most bytes that one read of an answer asks for (as Beast's own reads).
constexpr size_t kMaxRead = 65536;

// The request is written while the answer is read, so a peer that answers
// before taking the whole body is heard, and its answer returned.
struct WriteState {
  explicit WriteState(const asio::any_io_executor& ex) : signal(ex, Clock::time_point::max()) {}
  asio::steady_timer signal;
  bool done = false;
  error_code ec;
  size_t written = 0;
};

// Writes `out` at once, as far as the socket takes it without waiting, and
// moves `out` past what was written. Returns the bytes written; `ec` is set
// on a failure (a full socket is none).
size_t WriteAtOnce(TcpSocket& socket, std::array<asio::const_buffer, 2>& out, error_code& ec) {
  if (!socket.non_blocking()) socket.non_blocking(true, ec);
  size_t total = 0;
  while (!ec && asio::buffer_size(out) > 0) {
    size_t n = socket.write_some(out, ec);
    if (n == 0) break;
    total += n;
    for (auto& b : out) {
      size_t k = std::min(n, b.size());
      b += k;
      n -= k;
    }
  }
  if (ec == asio::error::would_block || ec == asio::error::try_again) ec = {};
  return total;
}

// The request's bytes on their way. Over plain TCP they are first written
// at once: nearly always all of them, and then no write runs beside the read.
// What is left (or all of it, over TLS) is written while the answer is read.
struct Sending {
  std::array<asio::const_buffer, 2> out;
  size_t written = 0;
  error_code ec;
  std::shared_ptr<WriteState> beside;
  // Not written at all: the pooled connection turned out closed or not idle.
  bool held_back = false;

  template <class Stream>
  void Start(Stream& stream) {
    if constexpr (std::is_same_v<Stream, detail::TcpStream>) written = WriteAtOnce(stream.socket(), out, ec);
    if (ec || asio::buffer_size(out) == 0) return;
    beside = std::make_shared<WriteState>(stream.get_executor());
    asio::async_write(stream, out, [w = beside](error_code ec, size_t n) {
      w->done = true;
      w->ec = ec;
      w->written = n;
      w->signal.cancel();
    });
  }
};

// The reads of an answer on a pooled plain-TCP connection. The first one is
// started before the request is written, and the request is written only
// when Asio's attempt at that read found nothing to read: the connection is
// still open and idle (client_first_read.hpp). Otherwise the request is held
// back and the connection closed, so the call can go to another connection.
class ReadBeforeWrite {
 public:
  ReadBeforeWrite(detail::TcpStream& next, Connection& conn, Sending& sending)
      : next_(next), conn_(conn), sending_(sending) {}

  template <class Token>
  auto async_read_some(asio::mutable_buffer buffer, Token&& token) {
    return asio::async_initiate<Token, void(error_code, size_t)>(
        [this](auto handler, asio::mutable_buffer b) { Start(b, std::move(handler)); }, token, buffer);
  }

 private:
  template <class Handler>
  void Start(asio::mutable_buffer buffer, Handler&& handler) {
    if (!first_) {
      next_.async_read_some(buffer, std::forward<Handler>(handler));
      return;
    }
    first_ = false;
    detail::FirstRead seen;
    {
      detail::FirstReadWatch watch(next_.socket().native_handle());
      next_.async_read_some(detail::FirstReadBuffer(buffer), std::forward<Handler>(handler));
      seen = watch.outcome();
    }
    if (seen == detail::FirstRead::NothingYet ||
        (seen == detail::FirstRead::NotTried && detail::LooksIdleAndOpen(conn_))) {
      sending_.Start(next_);
      return;
    }
    // What was read (the end, or bytes nobody asked for) still reaches the
    // parser; every later read fails at once on the closed socket.
    sending_.held_back = true;
    error_code ignored;
    next_.socket().close(ignored);
  }

  detail::TcpStream& next_;
  Connection& conn_;
  Sending& sending_;
  bool first_ = true;
};

// One call on one connection. With `kReadFirst` (a pooled plain-TCP
// connection) the answer's first read is started before the request is
// written (ReadBeforeWrite).
template <class Stream, bool kReadFirst>
vg::Awaitable<Exchanged> ExchangeOn(Stream& stream, Connection& conn, const Call& call) {
  const ClientRequest& req = call.request;
  call.Arm(conn);
  detail::WriteRequestHead(conn.head, call.target, req.content_type, req.body.size());
  Sending sending{{asio::buffer(conn.head), asio::buffer(req.body)}};
  auto&& reads = [&]() -> decltype(auto) {
    if constexpr (kReadFirst) {
      return ReadBeforeWrite(stream, conn, sending);
    } else {
      sending.Start(stream);
      return (stream);
    }
  }();

  std::optional<detail::AnswerParser> parser;
  auto fresh_parser = [&] {
    parser.emplace();
    parser->header_limit(kMaxAnswerHead);
    parser->body_limit(req.max_answer);
  };
  fresh_parser();
  // The answer is parsed out of the connection's buffer, and read into it
  // while the parser needs more: first the head (the parser stops after it),
  // then, for the final answer, its body. These are the steps of Beast's
  // http::async_read_header and http::async_read, with the same errors,
  // taken here without their layers of composed operations, and without
  // another turn of the loop when the body came with the head.
  error_code ec;
  bool reading_body = false;  // a fresh parser is not eager: it stops after the head
  for (;;) {
    if (reading_body ? parser->is_done() : parser->is_header_done()) {
      if (reading_body) break;
      unsigned status = parser->status();
      if (status >= 100 && status < 200 && status != 101) {
        fresh_parser();  // an interim answer: the real one follows
        continue;
      }
      // A read takes no more than the buffer's free room: give a long body
      // room for large reads (the buffer shrinks again once idle).
      size_t room = kBodyReadRoom;
      if (auto length = parser->content_length()) {
        parser->body().reserve(static_cast<size_t>(std::min<uint64_t>(*length, req.max_answer)));
        room = static_cast<size_t>(std::min<uint64_t>(room, *length));
      }
      if (room > conn.buffer.capacity() - conn.buffer.size()) conn.buffer.reserve(conn.buffer.size() + room);
      reading_body = true;
      parser->eager(true);
      continue;
    }
    if (conn.buffer.size() > 0) {
      size_t used = parser->put(conn.buffer.data(), ec);
      conn.buffer.consume(used);
      if (ec != bhttp::error::need_more) {
        if (ec) break;
        continue;
      }
      ec = {};
    }
    const size_t size = beast::read_size(conn.buffer, kMaxRead);
    if (size == 0) {
      ec = bhttp::error::buffer_overflow;
      break;
    }
    asio::mutable_buffer into;
    try {
      into = conn.buffer.prepare(size);
    } catch (const std::length_error&) {
      ec = bhttp::error::buffer_overflow;
      break;
    }
    size_t got = 0;
    std::tie(ec, got) = co_await reads.async_read_some(into, asio::as_tuple(vg::kUseAwaitable));
    conn.buffer.commit(got);
    if (sending.held_back) break;
    if (ec == asio::error::eof) {
      if (!parser->got_some()) {
        ec = bhttp::error::end_of_stream;
        break;
      }
      ec = {};
      parser->put_eof(ec);  // a body that runs to the end is done now; anything else is cut
      if (ec) break;
      continue;
    }
    if (ec) break;
  }
  Exchanged x;
  if (sending.held_back) {
    x.resend = true;
    x.result = std::unexpected(Failure(ClientFailure::Transfer, std::string(wording::kEmptyReply)));
    co_return x;
  }
  // A TLS peer that closes without a close_notify ends a read-until-close body.
  if (ec == asio::ssl::error::stream_truncated) {
    ec = bhttp::error::partial_message;
    if (parser->is_header_done() && parser->need_eof()) {
      error_code eof_ec;
      parser->put_eof(eof_ec);
      if (!eof_ec) ec = {};
    } else if (!parser->got_some()) {
      ec = bhttp::error::end_of_stream;
    }
  }

  // The request must be finished with before the answer is judged: stop a
  // write the peer no longer takes, and wait for it to end.
  if (const auto& w = sending.beside) {
    if (!w->done) conn.tcp().cancel();
    while (!w->done) co_await w->signal.async_wait(asio::as_tuple(vg::kUseAwaitable));
    sending.written += w->written;
    sending.ec = w->ec;
  }
  const size_t written = sending.written;
  const error_code write_ec = sending.ec;

  size_t received = parser->body().size();
  std::optional<uint64_t> expected;
  if (parser->is_header_done() && parser->content_length()) expected = *parser->content_length();
  if (!ec) {
    x.keep = !write_ec && parser->keep_alive() && conn.buffer.size() == 0;
    x.result = ClientAnswer{parser->status(), std::move(parser->body())};
    co_return x;
  }
  // The deadline closed the socket (CallDeadlines), which ended the waits.
  if (call.Late()) {
    x.result = std::unexpected(call.TimedOut(received, expected));
  } else if (ec == bhttp::error::body_limit) {
    x.result = std::unexpected(Failure(ClientFailure::TooLarge, wording::AnswerTooLarge(req.max_answer)));
  } else if (write_ec && write_ec != asio::error::operation_aborted) {
    x.resend = written == 0;
    x.result = std::unexpected(Failure(ClientFailure::Transfer, wording::SendFailure(write_ec.message())));
  } else if (ec == bhttp::error::end_of_stream) {
    x.resend = written == 0;
    x.result = std::unexpected(Failure(ClientFailure::Transfer, std::string(wording::kEmptyReply)));
  } else if (ec == bhttp::error::partial_message) {
    std::optional<uint64_t> remaining;
    if (expected) remaining = *expected - received;
    x.result = std::unexpected(Failure(ClientFailure::Transfer, wording::TransferCut(remaining)));
  } else if (ec == bhttp::error::bad_content_length) {
    x.result = std::unexpected(Failure(ClientFailure::Transfer, std::string(wording::kBadContentLength)));
  } else if (ec.category() == bhttp::make_error_code(bhttp::error::bad_version).category()) {
    x.result = std::unexpected(Failure(ClientFailure::Transfer, wording::WeirdReply(ec.message())));
  } else {
    x.result = std::unexpected(Failure(ClientFailure::Transfer, wording::RecvFailure(ec.message())));
  }
  co_return x;
}
}  // namespace

// A plain function: the caller awaits ExchangeOn's own frame, not one more.
vg::Awaitable<Exchanged> Exchange(Connection& conn, const Call& call) {
  if (conn.tls) return ExchangeOn<asio::ssl::stream<TcpStream>, false>(*conn.tls, conn, call);
  if (conn.reused) return ExchangeOn<TcpStream, true>(*conn.plain, conn, call);
  return ExchangeOn<TcpStream, false>(*conn.plain, conn, call);
}

}  // namespace vg::http::detail
