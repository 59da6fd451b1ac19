#pragma once
// How a request leaves Beast's parser and an answer enters its serializer:
// the framing check of a request, the failures of a read that get an answer,
// the Request handed to the dispatcher and the head of a Reply. Shared by the
// server and the whole-request fuzz target, so both read the same way.
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/strings.hpp"
#include "http/dispatch.hpp"

namespace vg::http::wire {

namespace bhttp = boost::beast::http;

// What a request's Transfer-Encoding asks for.
enum class Framing { Plain, Chunked, Bad, Unknown };

// A body is chunked only when the list of codings ends in exactly one
// "chunked"; any other list cannot be framed safely (its length would be
// guessed), and a coding other than chunked is one we do not decode.
// HTTP/1.0 has no transfer codings at all.
inline Framing RequestFraming(const bhttp::request_header<>& h) {
  bool present = false;
  std::vector<std::string_view> codings;
  for (const auto& f : h) {
    if (f.name() != bhttp::field::transfer_encoding) continue;
    present = true;
    for (std::string_view coding : app::ListItems(f.value())) codings.push_back(coding);
  }
  if (!present) return Framing::Plain;
  if (h.version() < 11 || codings.empty()) return Framing::Bad;
  size_t chunked = 0;
  for (auto c : codings) chunked += app::EqualsNoCase(c, "chunked") ? 1 : 0;
  if (chunked != 1 || !app::EqualsNoCase(codings.back(), "chunked")) return Framing::Bad;
  return codings.size() == 1 ? Framing::Chunked : Framing::Unknown;
}

// The status answered to a request whose head or body the parser refused, or
// 0 when the connection just ends (the input stopped before a whole request).
inline int RefusalStatus(boost::beast::error_code ec) {
  if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message) return 0;
  if (ec == bhttp::error::body_limit) return 413;
  if (ec == bhttp::error::header_limit) return 431;
  if (ec.category() == boost::beast::error_code(bhttp::error::bad_target).category()) return 400;
  return 0;
}

// The text of a refusal's answer.
inline const char* RefusalText(int status) {
  switch (status) {
    case 413: return "Request Entity Too Large\n";
    case 431: return "Request Header Fields Too Large\n";
    case 501: return "Not Implemented\n";
    default: return "Bad Request\n";
  }
}

// The dispatcher's view of a parsed request (the message's body is moved out).
template <class Body>
Request TakeRequest(bhttp::request<Body>& msg) {
  Request req;
  req.method = std::string(msg.method_string());
  req.target = std::string(msg.target());
  req.headers.reserve(8);
  for (const auto& f : msg) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  req.body = std::move(msg.body());
  return req;
}

// The head of an answer: Date, Content-Type, Location, Connection.
template <class Body>
void FillHead(bhttp::response<Body>& res, const Reply& r, std::string_view date, bool keep_alive) {
  res.set(bhttp::field::date, date);
  if (!r.content_type.empty()) res.set(bhttp::field::content_type, r.content_type);
  if (!r.location.empty()) res.set(bhttp::field::location, r.location);
  for (const auto& [name, value] : r.headers) res.insert(name, value);
  res.keep_alive(keep_alive);
}

// The bytes of the head that FillHead and Beast's prepare_payload give an
// answer with a body of content_length bytes, written into out (its room is
// kept for the next answer): the status line, Date, Content-Type, Location,
// Connection, Content-Length. False, and out untouched, for the statuses that
// carry no Content-Length (1xx, 204, 304): Beast's own rules stay with them.
inline bool HeadBytes(std::string& out, const Reply& r, unsigned version, std::string_view date, bool keep_alive,
                      std::uint64_t content_length) {
  if ((r.status >= 100 && r.status < 200) || r.status == 204 || r.status == 304) return false;
  char num[24];
  out.clear();
  out += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  out.append(num, std::to_chars(num, num + sizeof num, r.status).ptr);
  out += ' ';
  const auto reason = bhttp::obsolete_reason(static_cast<bhttp::status>(r.status));
  out.append(reason.data(), reason.size());
  out += "\r\nDate: ";
  out += date;
  if (!r.content_type.empty()) {
    out += "\r\nContent-Type: ";
    out += r.content_type;
  }
  if (!r.location.empty()) {
    out += "\r\nLocation: ";
    out += r.location;
  }
  for (const auto& [name, value] : r.headers) out.append("\r\n").append(name).append(": ").append(value);
  if (version == 10 && keep_alive) out += "\r\nConnection: keep-alive";
  if (version != 10 && !keep_alive) out += "\r\nConnection: close";
  out += "\r\nContent-Length: ";
  out.append(num, std::to_chars(num, num + sizeof num, content_length).ptr);
  out += "\r\n\r\n";
  return true;
}

}  // namespace vg::http::wire

namespace vg::http::wire {

// The head of an event stream: no length (the answer ends when the
// connection closes, which every client of text/event-stream expects), never
// cached, and not held back by a buffering proxy.
inline std::string StreamHeadBytes(const Reply& r, unsigned version, std::string_view date) {
  std::string out = version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  out += std::to_string(r.status);
  out += ' ';
  const auto reason = bhttp::obsolete_reason(static_cast<bhttp::status>(r.status));
  out.append(reason.data(), reason.size());
  out += "\r\nDate: ";
  out += date;
  out += "\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nX-Accel-Buffering: no";
  for (const auto& [name, value] : r.headers) out.append("\r\n").append(name).append(": ").append(value);
  out += "\r\nConnection: close\r\n\r\n";
  return out;
}

}  // namespace vg::http::wire
