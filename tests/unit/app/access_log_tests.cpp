/*
 * Captures what vg::log::Access writes to standard output and compares it with the exact line
 * wanted, leaving out the time, which differs on each run. The switch for access logs and the log
 * level are process-wide, so the tests put back what they change.
 */
#include "app/access_log.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "app/log.hpp"
#include "app/settings.hpp"
#include "capture.hpp"

using namespace std::chrono_literals;

namespace {

// Sets the access log switch for one scope. The member initializer saves the old value before the
// constructor body overwrites it, and the destructor restores it even when an assertion leaves the
// test early.
struct AccessOn {
  bool saved = vg::app::settings().access_logs;
  explicit AccessOn(bool on) { vg::app::mutable_settings().access_logs = on; }
  ~AccessOn() { vg::app::mutable_settings().access_logs = saved; }
};

// Cuts the leading "t=... " field off. A line without one comes back with a "no time: " prefix, so
// the comparison fails and shows the line.
std::string Tail(const std::string& line) {
  static const std::regex kHead(R"(^t=\S+ )");
  std::smatch m;
  if (!std::regex_search(line, m, kHead)) return "no time: " + line;
  return line.substr(m.length());
}

}  // namespace

TEST(AccessLog, OneLinePerAnswer) {
  AccessOn on(true);
  struct Case {
    const char* name;
    const char* method;
    std::string target;
    int status;
    uint64_t bytes;
    std::chrono::nanoseconds took;
    std::string want;
  };
  // Durations are cut, not rounded, to three decimals of a millisecond: 734567ns is 0.734567ms and
  // must print 0.734, and 1500ns must print 0.001.
  const Case cases[] = {
      {"plain", "GET", "/v1/block/getLastHeader", 200, 345, 734567ns,
       "lvl=info msg=access method=GET path=/v1/block/getLastHeader status=200 bytes=345 duration=0.734ms\n"},
      {"query cut off (a password in it never shows)", "GET", "/v1/wallet/unLock?pwd=s3cret&x=1", 400, 0, 2s,
       "lvl=info msg=access method=GET path=/v1/wallet/unLock status=400 bytes=0 duration=2000.000ms\n"},
      {"fragment cut off", "GET", "/a#frag?x", 404, 0, 0ns,
       "lvl=info msg=access method=GET path=/a status=404 bytes=0 duration=0.000ms\n"},
      {"control characters escaped", "POST", "/x\r\nFORGED lvl=crit\x1b[0m", 404, 9, 1500ns,
       "lvl=info msg=access method=POST path=\"/x\\r\\nFORGED lvl=crit\\x1b[0m\" status=404 bytes=9 "
       "duration=0.001ms\n"},
      {"odd method token quoted", "M=X", "/", 400, 0, 1ms,
       "lvl=info msg=access method=\"M=X\" path=/ status=400 bytes=0 duration=1.000ms\n"},
  };
  for (const auto& c : cases) {
    std::string out = vgtest::CaptureStdout([&] { vg::log::Access(c.method, c.target, c.status, c.bytes, c.took); });
    EXPECT_EQ(Tail(out), c.want) << c.name;
  }
}

TEST(AccessLog, WrittenAtEveryLevelWhenOnAndNeverWhenOff) {
  vg::log::Level saved = vg::log::CurrentLevel();
  // Error is set so that an info line would normally be held back; the access line must still
  // appear, as only its own switch governs it.
  vg::log::SetLevel(vg::log::Level::Error);
  {
    AccessOn on(true);
    EXPECT_TRUE(vg::log::AccessEnabled());
    std::string out = vgtest::CaptureStdout([] { vg::log::Access("GET", "/", 200, 1, 1ms); });
    EXPECT_NE(out.find("msg=access"), std::string::npos) << out;
  }
  {
    AccessOn off(false);
    EXPECT_FALSE(vg::log::AccessEnabled());
    EXPECT_EQ(vgtest::CaptureStdout([] { vg::log::Access("GET", "/", 200, 1, 1ms); }), "");
  }
  vg::log::SetLevel(saved);
}
