/*
 * Checks the answers of the admin endpoint without a server: AdminAnswerFor maps a request target
 * and a registry to status, content type and body, and Ready turns two probe results into the
 * readiness answer. Both return plain values, so the tests compare them directly.
 */
#include "metrics/admin.hpp"

#include <gtest/gtest.h>

#include "metrics/exposition.hpp"

namespace m = vg::metrics;

TEST(Admin, Paths) {
  m::Registry r;
  r.Add("t_total", "t", m::Type::Counter).CounterWith({}).Inc();
  struct Case {
    const char* target;
    int status;
    std::string_view type;
    std::string body;
  };
  const std::string exposition = "# HELP t_total t\n# TYPE t_total counter\nt_total 1\n";
  // The query string is cut off before matching, and the rest must match exactly, including case
  // and a trailing slash. /readyz gives 503 here because AdminAnswerFor receives no probe results;
  // the real answer comes from Ready.
  const Case cases[] = {
      {"/metrics", 200, m::kExpositionContentType, exposition},
      {"/metrics?name[]=x", 200, m::kExpositionContentType, exposition},
      {"/healthz", 200, "text/plain; charset=utf-8", "ok\n"},
      {"/readyz", 503, "text/plain; charset=utf-8", "not probed\n"},
      {"/", 404, "text/plain; charset=utf-8", "404 page not found\n"},
      {"/metrics/", 404, "text/plain; charset=utf-8", "404 page not found\n"},
      {"/Metrics", 404, "text/plain; charset=utf-8", "404 page not found\n"},
      {"/healthzz", 404, "text/plain; charset=utf-8", "404 page not found\n"},
      {"/v1/block/getLastHeader", 404, "text/plain; charset=utf-8", "404 page not found\n"},
  };
  for (const auto& c : cases) {
    auto a = m::AdminAnswerFor(c.target, r);
    EXPECT_EQ(a.status, c.status) << c.target;
    EXPECT_EQ(a.content_type, c.type) << c.target;
    EXPECT_EQ(a.body, c.body) << c.target;
  }
  EXPECT_EQ(m::ClassifyAdminPath("/readyz?verbose"), m::AdminPath::Readyz);
}

TEST(Admin, Readiness) {
  struct Case {
    const char* name;
    m::Probe node, etcd;
    int status;
    std::string body;
  };
  // The status is 200 if both probes succeed. Otherwise each failed one adds a line, node before
  // etcd, and an empty reason becomes "not ready". Control characters in a reason are written as
  // visible escapes, so text from outside cannot start a line of its own.
  const Case cases[] = {
      {"both answer", {true, ""}, {true, ""}, 200, "ok\n"},
      {"node down", {false, "connection refused"}, {true, ""}, 503, "node: connection refused\n"},
      {"etcd slow", {true, ""}, {false, "no answer within 1 s"}, 503, "etcd: no answer within 1 s\n"},
      {"both down, one line each", {false, "a"}, {false, "b"}, 503, "node: a\netcd: b\n"},
      {"reason without words", {false, ""}, {true, ""}, 503, "node: not ready\n"},
      {"reason cannot add lines", {false, "x\nFORGED\r\x1b[0m"}, {true, ""}, 503, "node: x\\nFORGED\\r\\x1b[0m\n"},
  };
  for (const auto& c : cases) {
    auto a = m::Ready(c.node, c.etcd);
    EXPECT_EQ(a.status, c.status) << c.name;
    EXPECT_EQ(a.body, c.body) << c.name;
    EXPECT_EQ(a.content_type, "text/plain; charset=utf-8") << c.name;
  }
}
