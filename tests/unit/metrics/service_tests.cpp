#include "metrics/service.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>

#include "metrics/admin.hpp"
#include "metrics/exposition.hpp"

using namespace std::chrono_literals;
namespace m = vg::metrics;

namespace {

// The value of the sample `series` (name and labels exactly as exposed); -1 when absent.
double Sample(const std::string& series) {
  std::string text = m::Service().Exposition();
  std::string key = series + " ";
  for (size_t pos = 0; (pos = text.find(key, pos)) != std::string::npos; pos += key.size())
    if (pos == 0 || text[pos - 1] == '\n') return std::stod(text.substr(pos + key.size()));
  return -1;
}

double Count(const std::string& series) { return std::max(Sample(series), 0.0); }

}  // namespace

TEST(ServiceMetrics, RequestLabelsComeFromSmallSets) {
  struct Case {
    const char* name;
    const char* route;
    const char* method;
    int status;
    std::string series;
  };
  const Case cases[] = {
      {"route pattern", "/v1/block/getLastHeader", "GET", 200,
       "vgate_http_requests_total{route=\"/v1/block/getLastHeader\",method=\"GET\",status=\"200\"}"},
      {"no route", "", "POST", 404, "vgate_http_requests_total{route=\"none\",method=\"POST\",status=\"404\"}"},
      {"made-up method", "/v1/x", "FOO", 405,
       "vgate_http_requests_total{route=\"/v1/x\",method=\"other\",status=\"405\"}"},
      {"lower-case method is not GET", "/v1/x", "get", 400,
       "vgate_http_requests_total{route=\"/v1/x\",method=\"other\",status=\"400\"}"},
      {"odd status", "/v1/x", "GET", 42, "vgate_http_requests_total{route=\"/v1/x\",method=\"GET\",status=\"other\"}"},
  };
  for (const auto& c : cases) {
    double before = Count(c.series);
    m::ObserveRequest(c.route, c.method, c.status, 3ms);
    EXPECT_EQ(Count(c.series), before + 1) << c.name;
  }
  std::string route = "vgate_http_request_duration_seconds_count{route=\"/v1/block/getLastHeader\"}";
  double before = Count(route);
  double le5ms = Count("vgate_http_request_duration_seconds_bucket{route=\"/v1/block/getLastHeader\",le=\"0.005\"}");
  m::ObserveRequest("/v1/block/getLastHeader", "GET", 200, 7ms);
  EXPECT_EQ(Count(route), before + 1);
  EXPECT_EQ(Count("vgate_http_request_duration_seconds_bucket{route=\"/v1/block/getLastHeader\",le=\"0.005\"}"), le5ms);
}

TEST(ServiceMetrics, NodeEtcdConnectionsAndTasks) {
  struct Step {
    const char* name;
    void (*act)();
    std::string series;
    double delta;
  };
  const Step steps[] = {
      {"node ok", [] { m::ObserveNodeCall("Vantrel.GetLastHeader", m::NodeOutcome::Ok, 1ms); },
       "vgate_node_calls_total{method=\"Vantrel.GetLastHeader\",outcome=\"ok\"}", 1},
      {"node error", [] { m::ObserveNodeCall("Vantrel.GetLastHeader", m::NodeOutcome::NodeError, 1ms); },
       "vgate_node_calls_total{method=\"Vantrel.GetLastHeader\",outcome=\"node_error\"}", 1},
      {"node failed", [] { m::ObserveNodeCall("Vantrel.GetLastHeader", m::NodeOutcome::Failed, 1ms); },
       "vgate_node_calls_total{method=\"Vantrel.GetLastHeader\",outcome=\"failed\"}", 1},
      {"node timeout", [] { m::ObserveNodeCall("Vantrel.GetLastHeader", m::NodeOutcome::Timeout, 1ms); },
       "vgate_node_calls_total{method=\"Vantrel.GetLastHeader\",outcome=\"timeout\"}", 1},
      {"node latency", [] { m::ObserveNodeCall("Vantrel.GetLastHeader", m::NodeOutcome::Ok, 1ms); },
       "vgate_node_call_duration_seconds_count{method=\"Vantrel.GetLastHeader\"}", 1},
      {"etcd ok", [] { m::ObserveEtcdCall(m::EtcdOutcome::Ok); }, "vgate_etcd_calls_total{outcome=\"ok\"}", 1},
      {"etcd failed", [] { m::ObserveEtcdCall(m::EtcdOutcome::Failed); }, "vgate_etcd_calls_total{outcome=\"failed\"}",
       1},
      {"etcd timeout", [] { m::ObserveEtcdCall(m::EtcdOutcome::Timeout); },
       "vgate_etcd_calls_total{outcome=\"timeout\"}", 1},
      {"accepted", [] { m::ConnectionAccepted(); }, "vgate_http_connections_accepted_total", 1},
      {"open after accept", [] { m::ConnectionAccepted(); }, "vgate_http_connections_open", 1},
      {"open after close", [] { m::ConnectionClosed(); }, "vgate_http_connections_open", -1},
      {"task status", [] { m::DeployTaskStatus("success"); }, "vgate_deploy_tasks_total{status=\"success\"}", 1},
      {"unknown task status", [] { m::DeployTaskStatus("weird\nvalue"); }, "vgate_deploy_tasks_total{status=\"other\"}",
       1},
  };
  for (const auto& s : steps) {
    double before = Count(s.series);
    s.act();
    EXPECT_EQ(Count(s.series), before + s.delta) << s.name;
  }
  double idle = Count("vgate_node_calls_in_flight");
  {
    m::NodeCallInFlight one, two;
    EXPECT_EQ(Count("vgate_node_calls_in_flight"), idle + 2);
  }
  EXPECT_EQ(Count("vgate_node_calls_in_flight"), idle);
}

// The up gauges follow the last outcome seen: an answer with the node's
// error is still an answer, a failed or timed-out call is not.
TEST(ServiceMetrics, NodeAndEtcdUpFollowTheLastOutcome) {
  struct Step {
    const char* name;
    void (*act)();
    double node, etcd;
  };
  const Step steps[] = {
      {"node ok", [] { m::ObserveNodeCall("Vantrel.GetLastHeader", m::NodeOutcome::Ok, 1ms); }, 1, -1},
      {"node timeout", [] { m::ObserveNodeCall("Vantrel.GetLastHeader", m::NodeOutcome::Timeout, 1ms); }, 0, -1},
      {"node error", [] { m::ObserveNodeCall("Vantrel.GetLastHeader", m::NodeOutcome::NodeError, 1ms); }, 1, -1},
      {"node failed", [] { m::ObserveNodeCall("Vantrel.GetLastHeader", m::NodeOutcome::Failed, 1ms); }, 0, -1},
      {"etcd ok", [] { m::ObserveEtcdCall(m::EtcdOutcome::Ok); }, 0, 1},
      {"etcd timeout", [] { m::ObserveEtcdCall(m::EtcdOutcome::Timeout); }, 0, 0},
      {"probes answered",
       [] {
         m::NodeAnswers(true);
         m::EtcdAnswers(true);
       },
       1, 1},
      {"etcd failed", [] { m::ObserveEtcdCall(m::EtcdOutcome::Failed); }, 1, 0},
  };
  for (const auto& s : steps) {
    s.act();
    EXPECT_EQ(Sample("vgate_node_up"), s.node) << s.name;
    if (s.etcd >= 0) {
      EXPECT_EQ(Sample("vgate_etcd_up"), s.etcd) << s.name;
    }
  }
}

TEST(ServiceMetrics, BuildAndProcessFigures) {
  EXPECT_EQ(m::Version(), "1.0.0");
  EXPECT_EQ(Sample("vgate_build_info{version=\"1.0.0\"}"), 1);
  EXPECT_GT(Sample("process_resident_memory_bytes"), 1 << 20);
  EXPECT_GT(Sample("process_virtual_memory_bytes"), Sample("process_resident_memory_bytes"));
  EXPECT_GE(Sample("process_cpu_seconds_total"), 0);
  // stdin, stdout, stderr at least; and one more once a file is opened.
  double fds = Sample("process_open_fds");
  EXPECT_GE(fds, 3);
  std::FILE* f = std::tmpfile();
  EXPECT_EQ(Sample("process_open_fds"), fds + 1);
  std::fclose(f);
  EXPECT_GT(Sample("process_max_fds"), 0);
  double start = Sample("process_start_time_seconds");
  double now = static_cast<double>(std::time(nullptr));
  EXPECT_LE(start, now + 1);
  EXPECT_GT(start, now - 3600);  // a unit test process started within the hour
  for (const char* name : {"process_cpu_seconds_total", "process_resident_memory_bytes", "process_open_fds",
                           "process_start_time_seconds", "vgate_build_info"})
    EXPECT_NE(m::Service().Exposition().find(std::string("# TYPE ") + name + " "), std::string::npos) << name;
}

// promtool (Debian's prometheus package) reads the whole exposition as Prometheus would.
TEST(ServiceMetrics, PromtoolAcceptsTheExposition) {
  if (std::system("command -v promtool >/dev/null 2>&1") != 0) GTEST_SKIP() << "promtool is not installed";
  m::ObserveRequest("/v1/a", "GET", 200, 1ms);
  m::ObserveNodeCall("Vantrel.X", m::NodeOutcome::Ok, 1ms);
  m::DeployTaskStatus("process");
  std::string path = ::testing::TempDir() + "vg-exposition.txt";
  {
    std::ofstream out(path);
    out << m::AdminAnswerFor("/metrics").body;
  }
  std::string cmd = "promtool check metrics < " + path + " > " + path + ".out 2>&1";
  int rc = std::system(cmd.c_str());
  std::ifstream in(path + ".out");
  std::string said((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(rc, 0) << said;
  std::remove(path.c_str());
  std::remove((path + ".out").c_str());
}
