// A streamed call: one request on a connection of its own, its answer's body
// handed on line by line as it arrives (an etcd watch). Kept apart from the
// pooled exchange of client_exchange.cpp, which node calls go through.
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/read.hpp>

#include "http/client_call.hpp"
#include "http/line_splitter.hpp"

namespace vg::http {
namespace {

constexpr uint32_t kMaxStreamHead = 64 << 10;
constexpr size_t kStreamRead = 16 << 10;

using detail::Failure;

// Writes the whole request, then reads the answer. The caller must have armed the deadline and
// filled conn.head, which is sent from where it lies. The body of a 200 goes to on_line piece by
// piece and the returned answer's body stays empty; the body of another status is collected into
// the answer.
template <class Stream>
vg::Awaitable<ClientResult<ClientAnswer>> StreamOn(Stream& stream, detail::Connection& conn, const detail::Call& call,
                                                   size_t max_line,
                                                   const std::function<bool(std::string_view)>& on_line,
                                                   const StreamCancel& cancel) {
  const ClientRequest& req = call.request;
  std::array<asio::const_buffer, 2> out{asio::buffer(conn.head), asio::buffer(req.body)};
  error_code wec;
  std::tie(wec, std::ignore) = co_await asio::async_write(stream, out, asio::as_tuple(vg::kUseAwaitable));
  if (wec) {
    if (call.Late()) co_return std::unexpected(call.TimedOut(0, std::nullopt));
    co_return std::unexpected(Failure(ClientFailure::Transfer, detail::wording::SendFailure(wec.message())));
  }
  std::optional<bhttp::response_parser<bhttp::buffer_body>> p;
  error_code ec;
  // Skips 1xx answers, each needing a new parser since one parser reads one message. 101 ends the
  // loop too, as no further HTTP answer follows it.
  for (;;) {
    p.emplace();  // again after an interim answer: the real one follows
    p->header_limit(kMaxStreamHead);
    // No total limit, as a stream may run on without end; max_line or max_answer bounds what is
    // held instead.
    p->body_limit(boost::none);
    std::tie(ec, std::ignore) = co_await bhttp::async_read_header(stream, conn.buffer, *p,
                                                                  asio::as_tuple(vg::kUseAwaitable));
    if (ec || p->get().result_int() >= 200 || p->get().result_int() == 101) break;
  }
  auto& parser = *p;
  if (ec) {
    if (call.Late()) co_return std::unexpected(call.TimedOut(0, std::nullopt));
    if (ec == bhttp::error::end_of_stream) {
      co_return std::unexpected(Failure(ClientFailure::Transfer, std::string(detail::wording::kEmptyReply)));
    }
    co_return std::unexpected(Failure(ClientFailure::Transfer, detail::wording::RecvFailure(ec.message())));
  }
  const unsigned status = parser.get().result_int();
  const bool lines = status == 200;
  // The head is in: a watch may stay quiet for as long as it likes.
  if (lines) conn.SetDeadline(detail::Clock::time_point::max());
  LineSplitter splitter(max_line);
  ClientAnswer answer{status, {}};
  size_t received = 0;
  std::array<char, kStreamRead> buf;
  while (!parser.is_done()) {
    // The parser moves data and size forward as it fills the buffer, so both are set anew before
    // each read. What is left of size tells how much came: 16384 less 16284 left is 100 bytes.
    parser.get().body().data = buf.data();
    parser.get().body().size = buf.size();
    std::tie(ec, std::ignore) = co_await bhttp::async_read_some(stream, conn.buffer, parser,
                                                                asio::as_tuple(vg::kUseAwaitable));
    // A full buffer is reported as need_buffer, which here only means that another round is
    // needed.
    if (ec == bhttp::error::need_buffer) ec = {};
    const size_t got = buf.size() - parser.get().body().size;
    received += got;
    if (lines) {
      auto fed = splitter.Feed(std::string_view(buf.data(), got), on_line);
      if (fed == LineSplitter::Fed::Stop) co_return answer;
      if (fed == LineSplitter::Fed::TooLong) {
        co_return std::unexpected(Failure(ClientFailure::TooLarge, detail::wording::AnswerTooLarge(max_line)));
      }
    } else {
      // Checked before appending, so the body never grows past the limit: with 90 bytes held and a
      // limit of 100, 11 more fail the call.
      if (answer.body.size() + got > req.max_answer) {
        co_return std::unexpected(Failure(ClientFailure::TooLarge, detail::wording::AnswerTooLarge(req.max_answer)));
      }
      answer.body.append(buf.data(), got);
    }
    // Looked at only after the bytes were handed on, so data that arrived along with an error is
    // not lost.
    if (ec) break;
  }
  // Cancelling closes the socket, which makes the pending read fail; asked first, so that this
  // ends as an answer and not as a transfer failure.
  if (cancel.cancelled()) co_return answer;
  if (ec) {
    // A 200 had its deadline lifted, so running past the call's original time must not be reported
    // as a timeout.
    if (!lines && call.Late()) co_return std::unexpected(call.TimedOut(received, std::nullopt));
    if (ec == bhttp::error::partial_message || ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
      co_return std::unexpected(Failure(ClientFailure::Transfer, detail::wording::TransferCut(std::nullopt)));
    }
    co_return std::unexpected(Failure(ClientFailure::Transfer, detail::wording::RecvFailure(ec.message())));
  }
  if (lines && splitter.Finish(on_line) == LineSplitter::Fed::TooLong) {
    co_return std::unexpected(Failure(ClientFailure::TooLarge, detail::wording::AnswerTooLarge(max_line)));
  }
  co_return answer;
}

}  // namespace

// Makes a new connection, runs one streamed call on it and closes it on return, as conn owns it
// and never goes to a pool.
vg::Awaitable<ClientResult<ClientAnswer>> Client::PostLines(const ClientRequest& request, size_t max_line,
                                                            std::function<bool(std::string_view)> on_line,
                                                            StreamCancel& cancel) {
  // Keeps the state alive across the awaits, even if the Client is destroyed meanwhile.
  std::shared_ptr<State> state = state_;
  const auto start = detail::Clock::now();
  const auto target = detail::ParseClientUrl(request.url);
  if (!target) co_return std::unexpected(Failure(ClientFailure::Connect, target.error()));
  // The time runs from before the URL is parsed, so connecting uses up part of it. A timeout of
  // zero or less means no deadline.
  const detail::Call c{request, *target, start,
                       request.timeout.count() > 0 ? start + request.timeout : detail::Clock::time_point::max()};
  if (cancel.cancelled()) co_return ClientAnswer{};
  auto ex = co_await asio::this_coro::executor;
  auto& service = asio::use_service<detail::PoolService>(asio::query(ex, asio::execution::context));
  auto made = co_await detail::Connect(*state, c, service.Deadlines());
  if (!made) co_return std::unexpected(made.error());
  std::unique_ptr<Connection> conn = std::move(*made);
  // The cancel may have come while connecting, when close_ had no connection to close. Nothing is
  // awaited between this check and setting close_.
  if (cancel.cancelled()) co_return ClientAnswer{};
  cancel.close_ = [raw = conn.get()] {
    error_code ignored;
    raw->tcp().socket().close(ignored);
  };
  c.Arm(*conn);
  detail::WriteRequestHead(conn->head, c.target, request.content_type, request.body.size());
  std::optional<ClientResult<ClientAnswer>> result;
  if (conn->tls) {
    result.emplace(co_await StreamOn(*conn->tls, *conn, c, max_line, on_line, cancel));
  } else {
    result.emplace(co_await StreamOn(*conn->plain, *conn, c, max_line, on_line, cancel));
  }
  // close_ holds a raw pointer to conn, so it is cleared before conn is destroyed; the result
  // waits in a local for that reason.
  cancel.close_ = nullptr;
  co_return *std::move(result);
}

}  // namespace vg::http
