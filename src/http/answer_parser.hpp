#pragma once
// The HTTP client's answer parser: the status and the body only. The client
// reads no header field itself (the parser reads those that frame the
// message: Content-Length, Transfer-Encoding, Connection), so none is stored.
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/optional.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vg::http::detail {

class AnswerParser : public boost::beast::http::basic_parser<false> {
 public:
  unsigned status() const noexcept { return status_; }
  std::string& body() noexcept { return body_; }

 private:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;

  void on_request_impl(boost::beast::http::verb, string_view, string_view, int, error_code& ec) override { ec = {}; }
  void on_response_impl(int code, string_view, int, error_code& ec) override {
    status_ = static_cast<unsigned>(code);
    ec = {};
  }
  void on_field_impl(boost::beast::http::field, string_view, string_view, error_code& ec) override { ec = {}; }
  void on_header_impl(error_code& ec) override { ec = {}; }
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code& ec) override { ec = {}; }
  std::size_t on_body_impl(string_view s, error_code& ec) override {
    body_.append(s.data(), s.size());
    ec = {};
    return s.size();
  }
  void on_chunk_header_impl(std::uint64_t, string_view, error_code& ec) override { ec = {}; }
  std::size_t on_chunk_body_impl(std::uint64_t, string_view s, error_code& ec) override {
    body_.append(s.data(), s.size());
    ec = {};
    return s.size();
  }
  void on_finish_impl(error_code& ec) override { ec = {}; }

  unsigned status_ = 0;
  std::string body_;
};

}  // namespace vg::http::detail
