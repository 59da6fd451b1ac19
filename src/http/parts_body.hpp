#pragma once
// An answer body held as a list of strings, sent one after the other: a
// large answer is written in parts and never copied into one buffer.
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vg::http {

struct PartsBody {
  using value_type = std::vector<std::string>;

  static std::uint64_t size(const value_type& body) {
    std::uint64_t n = 0;
    for (const auto& p : body) n += p.size();
    return n;
  }

  class writer {
   public:
    using const_buffers_type = boost::asio::const_buffer;

    template <bool isRequest, class Fields>
    writer(const boost::beast::http::header<isRequest, Fields>&, const value_type& body) : body_(body) {}

    void init(boost::beast::error_code& ec) { ec = {}; }

    boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& ec) {
      ec = {};
      while (next_ < body_.size() && body_[next_].empty()) ++next_;
      if (next_ == body_.size()) return boost::none;
      const std::string& part = body_[next_++];
      return std::pair{boost::asio::const_buffer(part.data(), part.size()), next_ < body_.size()};
    }

   private:
    const value_type& body_;
    std::size_t next_ = 0;
  };
};

}  // namespace vg::http
