#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/log.hpp"

namespace {

// Runs `fn` with standard output sent to a file and returns what it wrote.
template <class F>
std::string CaptureStdout(F fn) {
  std::fflush(stdout);
  char path[] = "/tmp/vglog-XXXXXX";
  int fd = mkstemp(path);
  int saved = dup(STDOUT_FILENO);
  dup2(fd, STDOUT_FILENO);
  fn();
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(fd);
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  unlink(path);
  return ss.str();
}

}  // namespace

TEST(Log, LogfmtLines) {
  struct Case {
    const char* name;
    vg::log::Level level;
    const char* module;
    const char* msg;
    std::vector<std::pair<std::string, std::string>> ctx;
    const char* want_tail;  // the line after "t=<time> "
  };
  const Case cases[] = {
      {"debug with module", vg::log::Level::Debug, "common", "request JsonStr", {{"key", "value"}},
       "lvl=dbug msg=\"request JsonStr\" module=common key=value"},
      {"root has no module", vg::log::Level::Info, "", "started", {}, "lvl=info msg=started"},
      {"levels", vg::log::Level::Crit, "", "m", {}, "lvl=crit msg=m"},
      {"error level", vg::log::Level::Error, "controllers", "m", {}, "lvl=eror msg=m module=controllers"},
      {"warn level", vg::log::Level::Warn, "", "m", {}, "lvl=warn msg=m"},
      {"quotes and escapes", vg::log::Level::Info, "", "m", {{"err", "say \"hi\"\nnext\tline\\"}},
       "lvl=info msg=m err=\"say \\\"hi\\\"\\nnext\\tline\\\\\""},
      {"equals sign quoted", vg::log::Level::Info, "", "a=b", {{"k", "x=y"}}, "lvl=info msg=\"a=b\" k=\"x=y\""},
      {"key with space quoted", vg::log::Level::Info, "", "m", {{"my key", "v"}}, "lvl=info msg=m \"my key\"=v"},
      {"empty value", vg::log::Level::Info, "", "m", {{"k", ""}}, "lvl=info msg=m k=\"\""},
      {"control byte", vg::log::Level::Info, "", "m", {{"k", std::string("a\x01z")}}, "lvl=info msg=m k=\"a\\x01z\""},
  };
  for (const auto& c : cases) {
    std::string out = CaptureStdout([&] {
      vg::log::Logger logger(c.module);
      switch (c.ctx.size()) {
        case 0: logger.Write(c.level, c.msg); break;
        default: logger.Write(c.level, c.msg, {{c.ctx[0].first, c.ctx[0].second}}); break;
      }
    });
    static const std::regex kHead(R"(^t=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4} )");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, kHead)) << c.name << ": " << out;
    EXPECT_EQ(out.substr(m.length()), std::string(c.want_tail) + "\n") << c.name;
  }
}

TEST(Log, WholeLinesFromManyThreads) {
  constexpr int kThreads = 8, kLines = 200;
  std::string out = CaptureStdout([] {
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t)
      ts.emplace_back([t] {
        vg::log::Logger logger("common");
        std::string v(100, static_cast<char>('a' + t));
        for (int i = 0; i < kLines; ++i) {
          if (i % 2) logger.Info("line", {{"v", v}});
          else vg::log::Print("plain " + v);
        }
      });
    for (auto& t : ts) t.join();
  });
  std::istringstream in(out);
  std::string line;
  int n = 0;
  static const std::regex kLine(R"(^(t=\S+ lvl=info msg=line module=common v=([a-h])\2{99}|plain ([a-h])\3{99})$)");
  while (std::getline(in, line)) {
    ++n;
    EXPECT_TRUE(std::regex_match(line, kLine)) << line;
  }
  EXPECT_EQ(n, kThreads * kLines);
}

namespace {
struct PrintsWhenDestroyed {
  ~PrintsWhenDestroyed() { vg::log::Print("from a thread-local destructor"); }
};
}  // namespace

// A line written while the thread ends, after the thread's own line buffer
// is gone (it is destroyed before objects made earlier on the thread).
TEST(Log, LineWrittenWhileTheThreadEnds) {
  std::string first(100, 'x');  // long enough to live on the heap
  std::string out = CaptureStdout([&] {
    std::thread([&] {
      thread_local PrintsWhenDestroyed guard;
      (void)&guard;
      vg::log::Print(first);
    }).join();
  });
  EXPECT_EQ(out, first + "\nfrom a thread-local destructor\n");
}
