#pragma once
// The request body as a string that grows with what arrives. Beast's own
// string body reserves the whole announced Content-Length before the first
// byte, so stalled uploads would hold their full size each.
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <algorithm>
#include <cstdint>
#include <boost/optional.hpp>
#include <string>

namespace vg::http {

struct GrowingStringBody {
  using value_type = std::string;

  static std::uint64_t size(const value_type& body) { return body.size(); }

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, boost::beast::error_code& ec) {
      // A first piece only; appends grow the string geometrically after it.
      constexpr std::uint64_t kFirst = 64 * 1024;
      if (length) body_.reserve(static_cast<size_t>(std::min(*length, kFirst)));
      ec = {};
    }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
      std::size_t n = 0;
      for (auto b : boost::beast::buffers_range_ref(buffers)) {
        body_.append(static_cast<const char*>(b.data()), b.size());
        n += b.size();
      }
      ec = {};
      return n;
    }

    void finish(boost::beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

}  // namespace vg::http
