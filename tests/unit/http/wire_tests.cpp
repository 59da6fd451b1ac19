// The answer head the server writes itself is byte for byte the head Beast's
// serializer writes for the same answer.
#include <gtest/gtest.h>

#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <sstream>
#include <string>

#include "http/wire.hpp"

namespace vg::http {
namespace {

namespace bhttp = boost::beast::http;

// The whole answer as Beast's serializer writes it.
std::string BeastAnswer(const Reply& r, unsigned version, bool keep_alive) {
  bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(r.status), version};
  wire::FillHead(res, r, "Tue, 15 Dec 2026 18:00:00 GMT", keep_alive);
  res.body() = r.body;
  res.prepare_payload();
  std::ostringstream s;
  s << res;
  return s.str();
}

TEST(WireHead, SameBytesAsBeast) {
  const int statuses[] = {200, 301, 302, 400, 403, 404, 405, 408, 413, 429, 431, 500, 501, 503, 599};
  for (int status : statuses) {
    for (unsigned version : {10u, 11u}) {
      for (bool keep_alive : {false, true}) {
        for (const char* type : {"", "text/plain; charset=utf-8"}) {
          for (const char* location : {"", "/static/x/"}) {
            for (const char* body : {"", "some bytes\n"}) {
              Reply r;
              r.status = status;
              r.content_type = type;
              r.location = location;
              r.body = body;
              // The refusals of keys and limits carry their own headers.
              if (status == 429) r.retry_after = keep_alive ? 1 : 86400;
              if (status == 403 && *location) r.challenge = "Bearer";
              std::string head = "left over from the answer before";
              ASSERT_TRUE(
                  wire::HeadBytes(head, r, version, "Tue, 15 Dec 2026 18:00:00 GMT", keep_alive, r.body.size()));
              EXPECT_EQ(head + r.body, BeastAnswer(r, version, keep_alive))
                  << status << " HTTP/" << version << (keep_alive ? " keep-alive" : " close") << " type '" << type
                  << "' location '" << location << "' body '" << body << "'";
            }
          }
        }
      }
    }
  }
}

TEST(WireHead, StatusesWithoutLengthAreLeftToBeast) {
  for (int status : {100, 101, 204, 304}) {
    Reply r;
    r.status = status;
    std::string head = "unchanged";
    EXPECT_FALSE(wire::HeadBytes(head, r, 11, "d", true, 0)) << status;
    EXPECT_EQ(head, "unchanged") << status;
  }
}

}  // namespace
}  // namespace vg::http
