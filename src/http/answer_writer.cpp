#include "http/answer_writer.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <ctime>
#include <span>

#include "app/log.hpp"
#include "http/wire.hpp"

namespace vg::http {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;

// The Date header, formatted once per second per thread.
const std::string& DateText() {
  thread_local std::time_t last = 0;
  thread_local std::string text;
  std::time_t now = std::time(nullptr);
  if (now != last) {
    last = now;
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[64];
    size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    text.assign(buf, n);
  }
  return text;
}

template <class Body>
void Fill(bhttp::response<Body>& res, const Reply& r, AnswerHead h) {
  wire::FillHead(res, r, DateText(), h.keep_alive);
}

// The completion condition of an asynchronous write: as net::transfer_all,
// and each part written moves the write's deadline on.
struct WriteCondition {
  WriteDeadline* deadline;
  size_t last = 0;
  size_t operator()(const beast::error_code& ec, size_t written) {
    if (ec) return 0;
    if (written != last) {
      last = written;
      deadline->WriteProgressed();
    }
    return net::detail::default_max_transfer_size;
  }
};

}  // namespace

uint64_t PartsSize(const std::vector<std::string>& parts) {
  uint64_t n = 0;
  for (const auto& p : parts) n += p.size();
  return n;
}

std::string AnswerWriter::StreamHead(const Reply& r, AnswerHead h) {
  return wire::StreamHeadBytes(r, h.version, DateText());
}

std::optional<bool> AnswerWriter::Now(Reply& r, AnswerHead h) {
  log::FlushLines();
  out_.clear();
  out_first_ = 0;
  if (!r.file.empty() || h.head) return std::nullopt;
  if (!wire::HeadBytes(head_buf_, r, h.version, DateText(), h.keep_alive, r.body.size() + PartsSize(r.parts)))
    return std::nullopt;
  out_.push_back(net::buffer(head_buf_));
  if (!r.body.empty()) out_.push_back(net::buffer(r.body));
  for (const auto& p : r.parts)
    if (!p.empty()) out_.push_back(net::buffer(p));
  beast::error_code ec;
  out_first_ = WriteOutNow(ec);
  if (!ec) return true;
  if (ec != net::error::would_block && ec != net::error::try_again) return false;
  return std::nullopt;  // out_ from out_first_ on waits for the socket
}

vg::Awaitable<bool> AnswerWriter::Rest(Reply& r, AnswerHead h) {
  beast::error_code ec;
  if (!r.file.empty()) {
    bhttp::file_body::value_type file;
    file.open(r.file.c_str(), beast::file_mode::scan, ec);
    if (ec) {
      r = PlainStatus(500, {});  // a plain answer now: Now's steps first
      if (!h.head) {
        if (auto done = Now(r, h)) co_return *done;
      }
    } else if (!h.head) {
      bhttp::response<bhttp::file_body> res{static_cast<bhttp::status>(r.status), h.version};
      Fill(res, r, h);
      res.body() = std::move(file);
      res.prepare_payload();
      bhttp::message_generator gen(std::move(res));
      co_return co_await Send(gen);
    } else {
      r.body.clear();
    }
  }
  if (h.head) {
    bhttp::response<bhttp::empty_body> res{static_cast<bhttp::status>(r.status), h.version};
    Fill(res, r, h);
    res.content_length(r.file.empty() ? r.body.size() + PartsSize(r.parts) : r.file_size);
    bhttp::message_generator gen(std::move(res));
    co_return co_await Send(gen);
  }
  if (out_first_ < out_.size()) {
    deadline_.WriteStarted();
    std::span<const net::const_buffer> rest(out_.data() + out_first_, out_.size() - out_first_);
    co_await net::async_write(socket_, rest, WriteCondition{&deadline_}, net::redirect_error(vg::kUseAwaitable, ec));
    co_return !ec;
  }
  for (auto& p : r.parts) r.body += p;
  bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(r.status), h.version};
  Fill(res, r, h);
  res.body() = std::move(r.body);
  res.prepare_payload();
  bhttp::message_generator gen(std::move(res));
  co_return co_await Send(gen);
}

// The message is first written right away, as far as the socket takes it
// without waiting; whatever is left is written asynchronously.
vg::Awaitable<bool> AnswerWriter::Send(bhttp::message_generator& msg) {
  beast::error_code ec;
  if (!socket_.non_blocking()) socket_.non_blocking(true, ec);
  while (!ec && !msg.is_done()) {
    auto buffers = msg.prepare(ec);
    if (ec) break;
    size_t n = socket_.write_some(buffers, ec);
    msg.consume(n);
    if (n == 0 && !ec) ec = net::error::would_block;  // no progress: leave the rest to async_write
  }
  if (!ec) co_return true;
  if (ec != net::error::would_block && ec != net::error::try_again) co_return false;
  ec = {};
  deadline_.WriteStarted();
  while (!msg.is_done()) {
    auto buffers = msg.prepare(ec);
    if (ec) break;
    size_t n = co_await socket_.async_write_some(buffers, net::redirect_error(vg::kUseAwaitable, ec));
    if (ec) break;
    msg.consume(n);
    deadline_.WriteProgressed();
  }
  co_return !ec;
}

// out_ (which points into the answer being written) is written as Send
// writes a message: right away as far as the socket takes it; returns the
// index of the first buffer not written whole. `ec` is would_block when the
// rest must wait for the socket.
size_t AnswerWriter::WriteOutNow(beast::error_code& ec) {
  if (!socket_.non_blocking()) socket_.non_blocking(true, ec);
  size_t first = 0;  // out_[first] is the first buffer not yet written whole
  while (!ec && first < out_.size()) {
    size_t n = socket_.write_some(std::span<const net::const_buffer>(out_).subspan(first), ec);
    if (n == 0 && !ec) ec = net::error::would_block;  // no progress: leave the rest to async_write
    // No buffer is empty, so each one written whole moves first on.
    while (n > 0) {
      size_t k = std::min(n, out_[first].size());
      out_[first] += k;
      n -= k;
      if (out_[first].size() == 0) ++first;
    }
  }
  return first;
}

}  // namespace vg::http
