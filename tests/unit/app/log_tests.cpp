#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/log.hpp"
#include "capture.hpp"

using vgtest::CaptureStdout;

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
      {"debug with module",
       vg::log::Level::Debug,
       "common",
       "request JsonStr",
       {{"key", "value"}},
       "lvl=dbug msg=\"request JsonStr\" module=common key=value"},
      {"root has no module", vg::log::Level::Info, "", "started", {}, "lvl=info msg=started"},
      {"levels", vg::log::Level::Crit, "", "m", {}, "lvl=crit msg=m"},
      {"error level", vg::log::Level::Error, "controllers", "m", {}, "lvl=eror msg=m module=controllers"},
      {"warn level", vg::log::Level::Warn, "", "m", {}, "lvl=warn msg=m"},
      {"quotes and escapes",
       vg::log::Level::Info,
       "",
       "m",
       {{"err", "say \"hi\"\nnext\tline\\"}},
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

namespace {
// A line of WholeLinesFromManyThreads: a record or a plain line whose value
// is `size` times one thread's letter.
bool OneThreadsLine(std::string_view line, size_t size) {
  std::string_view v;
  if (line.starts_with("plain ")) {
    v = line.substr(6);
  } else {
    constexpr std::string_view kRest = " lvl=info msg=line module=common v=";
    size_t at = line.find(kRest);
    if (!line.starts_with("t=") || at == std::string_view::npos || line.find(' ') != at) return false;
    v = line.substr(at + kRest.size());
  }
  return v.size() == size && v[0] >= 'a' && v[0] <= 'h' && v.find_first_not_of(v[0]) == std::string_view::npos;
}
}  // namespace

// Lines of many threads come out whole, to a regular file and to a pipe,
// also when they are longer than a pipe takes in one go.
TEST(Log, WholeLinesFromManyThreads) {
  constexpr int kThreads = 8;
  struct Case {
    const char* name;
    bool pipe;
    size_t value;
    int lines;
  } cases[] = {
      {"file, short lines", false, 100, 200},
      {"file, 100 kB lines", false, 100'000, 20},
      {"pipe, short lines", true, 100, 200},
      {"pipe, 100 kB lines", true, 100'000, 20},
  };
  for (const auto& c : cases) {
    auto write = [&] {
      std::vector<std::thread> ts;
      for (int t = 0; t < kThreads; ++t)
        ts.emplace_back([t, &c] {
          vg::log::Logger logger("common");
          std::string v(c.value, static_cast<char>('a' + t));
          for (int i = 0; i < c.lines; ++i) {
            if (i % 2) logger.Info("line", {{"v", v}});
            else vg::log::Print("plain " + v);
          }
        });
      for (auto& t : ts) t.join();
    };
    std::string out = c.pipe ? vgtest::CaptureFdThroughPipe(STDOUT_FILENO, write) : CaptureStdout(write);
    std::istringstream in(out);
    std::string line;
    int n = 0, bad = 0;
    while (std::getline(in, line)) {
      ++n;
      if (!OneThreadsLine(line, c.value) && bad++ < 3) ADD_FAILURE() << c.name << ": " << line.substr(0, 120);
    }
    EXPECT_EQ(n, kThreads * c.lines) << c.name;
  }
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

namespace {
// Writes straight to standard output, past any gathering: shows where the
// gathered lines land relative to it.
void Mark(const char* text) { (void)!::write(STDOUT_FILENO, text, std::strlen(text)); }
}  // namespace

// A thread with a LineBatch gathers its lines and writes them together, in
// order: when flushed, past 64 KiB, before a critical record, and at its end.
// The flush it asks for is asked once until it has run.
TEST(Log, BatchGathersLinesUntilFlushed) {
  int scheduled = 0;
  std::string out = CaptureStdout([&] {
    vg::log::Logger logger("common");
    {
      vg::log::LineBatch batch([&] { ++scheduled; });
      logger.Info("one");
      vg::log::Print("two");
      Mark("mark1\n");
      EXPECT_EQ(scheduled, 1);
      vg::log::FlushLines();
      Mark("mark2\n");
      logger.Info("three");
      EXPECT_EQ(scheduled, 2);
      logger.Crit("four");  // out at once, after what was gathered
      Mark("mark3\n");
      logger.Info("five");
      Mark("mark4\n");
    }  // the batch ends: "five" is written
    Mark("mark5\n");
    logger.Info("six");  // no batch: at once
  });
  std::string shape;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    static const std::regex kMsg(R"(msg=(\w+))");
    std::smatch m;
    shape += std::regex_search(line, m, kMsg) ? m[1].str() : line;
    shape += ' ';
  }
  EXPECT_EQ(shape, "mark1 one two mark2 three four mark3 mark4 five mark5 six ");

  // Past 64 KiB the gathered lines go out without a flush.
  std::string big = CaptureStdout([] {
    vg::log::LineBatch batch([] {});
    for (int i = 0; i < 1000; ++i) vg::log::Print(std::string(99, 'x'));
    Mark("mark\n");
  });
  size_t mark = big.find("mark\n");
  ASSERT_NE(mark, std::string::npos);
  EXPECT_GE(mark, size_t{64} << 10);
  EXPECT_LT(mark, size_t{100000});
  EXPECT_EQ(big.size(), 100000 + 5);
}

namespace {

// Restores the process-wide level after a test changes it.
struct LevelGuard {
  vg::log::Level saved = vg::log::CurrentLevel();
  ~LevelGuard() { vg::log::SetLevel(saved); }
};

// The levels of the records that reach standard output, in order ("crit eror warn info dbug").
std::string WrittenLevels() {
  std::string out = CaptureStdout([] {
    vg::log::Logger logger("common");
    logger.Crit("m");
    logger.Error("m");
    logger.Warn("m");
    logger.Info("m");
    logger.Debug("m");
    logger.Write(vg::log::Level::Debug, "m");
  });
  std::string levels;
  static const std::regex kLvl(R"(lvl=(\w+))");
  for (std::sregex_iterator i(out.begin(), out.end(), kLvl), end; i != end; ++i) {
    if (!levels.empty()) levels += ' ';
    levels += (*i)[1].str();
  }
  return levels;
}

}  // namespace

TEST(LogLevel, RecordsBelowTheLevelAreNotWritten) {
  LevelGuard guard;
  struct Case {
    const char* setting;
    const char* written;
    std::vector<bool> enabled;  // Crit, Error, Warn, Info, Debug
  };
  const Case cases[] = {
      {"debug", "crit eror warn info dbug dbug", {true, true, true, true, true}},
      {"INFO", "crit eror warn info", {true, true, true, true, false}},
      {"Warn", "crit eror warn", {true, true, true, false, false}},
      {"error", "crit eror", {true, true, false, false, false}},
  };
  for (const auto& c : cases) {
    auto level = vg::log::ParseLevel(c.setting);
    ASSERT_TRUE(level) << c.setting;
    vg::log::SetLevel(*level);
    EXPECT_EQ(WrittenLevels(), c.written) << c.setting;
    for (int l = 0; l < 5; ++l)
      EXPECT_EQ(vg::log::Enabled(static_cast<vg::log::Level>(l)), c.enabled[l]) << c.setting << " level " << l;
  }
}

TEST(LogLevel, PrintsAndRecordsWithTheirOwnSwitchIgnoreTheLevel) {
  LevelGuard guard;
  vg::log::SetLevel(vg::log::Level::Error);
  std::string out = CaptureStdout([] {
    vg::log::Print("progress");
    vg::log::Root().Record(vg::log::Level::Info, "access");
  });
  EXPECT_NE(out.find("progress\n"), std::string::npos) << out;
  EXPECT_NE(out.find("lvl=info msg=access\n"), std::string::npos) << out;
}

TEST(LogLevel, ParseRefusesOtherWords) {
  for (const char* bad : {"", "crit", "critical", "warning", "trace", "debug ", "inf", "errorx"})
    EXPECT_FALSE(vg::log::ParseLevel(bad)) << '"' << bad << '"';
}

TEST(LogLevel, DefaultWritesEveryLine) {
  // The process starts at debug: nothing before settings are read is lost.
  EXPECT_EQ(vg::log::CurrentLevel(), vg::log::Level::Debug);
}

// What a value from a request becomes on a printed line and in a logfmt record.
TEST(LogEscaping, NothingForgesALine) {
  struct Case {
    const char* name;
    std::string in;
    std::string printed;  // AppendEscaped, Print and PrintErr (before the closing '\n')
    std::string logfmt;   // a record's key or value
  };
  const Case cases[] = {
      {"plain text unchanged", "abc 1.2 /v1/x", "abc 1.2 /v1/x", "\"abc 1.2 /v1/x\""},
      {"bare logfmt value unchanged", "abc", "abc", "abc"},
      {"quotes and backslashes kept on printed lines", "a\"b\\c", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"utf-8 unchanged", "caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
      {"forged line", "x\nFORGED lvl=crit msg=pwned\ny", "x\\nFORGED lvl=crit msg=pwned\\ny",
       "\"x\\nFORGED lvl=crit msg=pwned\\ny\""},
      {"carriage return", "a\rb", "a\\rb", "\"a\\rb\""},
      {"tab", "a\tb", "a\\tb", "\"a\\tb\""},
      {"terminal escape", "\x1b[2J\x1b[31mred", "\\x1b[2J\\x1b[31mred", "\"\\x1b[2J\\x1b[31mred\""},
      {"delete", "a\x7f", "a\\x7f", "\"a\\x7f\""},
      {"nul and bell", std::string("a\0\x07z", 4), "a\\x00\\x07z", "\"a\\x00\\x07z\""},
      {"C1 control in utf-8 (CSI)",
       "a\xc2\x9b"
       "31m",
       "a\\xc2\\x9b31m", "\"a\\xc2\\x9b31m\""},
      {"utf-8 just past C1 unchanged", "\xc2\xa0", "\xc2\xa0", "\xc2\xa0"},
      {"lone lead byte at the end", "a\xc2", "a\xc2", "a\xc2"},
  };
  for (const auto& c : cases) {
    std::string escaped;
    vg::log::AppendEscaped(escaped, c.in);
    EXPECT_EQ(escaped, c.printed) << c.name;
    std::string logfmt;
    vg::log::AppendLogfmt(logfmt, c.in);
    EXPECT_EQ(logfmt, c.logfmt) << c.name;

    EXPECT_EQ(CaptureStdout([&] { vg::log::Print(c.in); }), c.printed + "\n") << c.name;
    EXPECT_EQ(vgtest::CaptureFd(STDERR_FILENO, [&] { vg::log::PrintErr(c.in); }), c.printed + "\n") << c.name;

    std::string record = CaptureStdout([&] { vg::log::Logger("m").Info(c.in, {{c.in, c.in}}); });
    EXPECT_EQ(record.substr(record.find(" lvl=")),
              " lvl=info msg=" + c.logfmt + " module=m " + c.logfmt + "=" + c.logfmt + "\n")
        << c.name;
  }
}

// Long values are searched sixteen bytes at a time: each byte that needs
// quotes or an escape is found wherever it lies in such a block or after it.
TEST(LogEscaping, MarkedBytesFoundAtEveryOffset) {
  struct Case {
    std::string in;
    std::string out;  // as it appears inside the quotes; empty: no quotes at all
  };
  const Case cases[] = {
      {"\"", "\\\""},    {"\\", "\\\\"}, {"\n", "\\n"}, {"\x01", "\\x01"},          {"\x1f", "\\x1f"},
      {"\x7f", "\\x7f"}, {"=", "="},     {" ", " "},    {"\xc2\x9b", "\\xc2\\x9b"}, {"\xc2\xa0", ""},
      {"\xc3\xa9", ""},  {"!", ""},
  };
  for (const auto& c : cases) {
    for (size_t before = 0; before <= 40; ++before) {
      const std::string head(before, 'a'), tail(40 - before, 'b');
      const std::string in = head + c.in + tail;
      const std::string want = c.out.empty() ? in : "\"" + head + c.out + tail + "\"";
      std::string out;
      vg::log::AppendLogfmt(out, in);
      EXPECT_EQ(out, want) << "byte " << static_cast<int>(static_cast<unsigned char>(c.in[0])) << " after " << before;
      std::string escaped;
      vg::log::AppendEscaped(escaped, in);
      const bool rare = c.in[0] != '"' && c.in[0] != '\\' && c.in[0] != '=' && c.in[0] != ' ' && !c.out.empty();
      EXPECT_EQ(escaped, rare ? head + c.out + tail : in) << "printed, after " << before;
    }
  }
}

// Quotes and backslashes in one block of sixteen are escaped each, however
// many there are and wherever they lie: two of them (or one and a line feed)
// at every pair of offsets.
TEST(LogEscaping, PairsInOneBlock) {
  const std::string base(40, 'a');
  for (size_t first = 0; first < base.size(); ++first) {
    for (size_t second = first + 1; second < base.size(); ++second) {
      std::string in = base;
      in[first] = '"';
      in[second] = "\\\"\n"[(first + second) % 3];
      std::string want = "\"";
      for (char c : in) {
        if (c == '"' || c == '\\') want += '\\';
        want += c == '\n' ? std::string("\\n") : std::string(1, c);
      }
      want += '"';
      std::string out;
      vg::log::AppendLogfmt(out, in);
      ASSERT_EQ(out, want) << "at " << first << " and " << second;
    }
  }
  const std::string all(48, '"');
  std::string out;
  vg::log::AppendLogfmt(out, all);
  std::string want = "\"";
  for (size_t i = 0; i < all.size(); ++i) want += "\\\"";
  EXPECT_EQ(out, want + "\"");
}

// A long value is escaped piece by piece: escapes and a two-byte C1 control
// that cross from one piece into the next come out as in a short value, and
// text already in the line stays.
TEST(LogEscaping, LongLogfmtValue) {
  const std::string head(16 * 1024 - 1, 'a');  // the C1 control starts on the piece's last byte
  const std::string controls(20000, '\x01');   // four bytes out for each one in
  const std::string tail(40000, 'b');
  const std::string in = head + "\xc2\x9b" + "\"q\\\n" + controls + tail + "=";
  std::string expected = "\"" + head + "\\xc2\\x9b" + "\\\"q\\\\\\n";
  for (size_t i = 0; i < controls.size(); ++i) expected += "\\x01";
  expected += tail + "=\"";

  std::string out = "k=";
  vg::log::AppendLogfmt(out, in);
  EXPECT_EQ(out.substr(0, 2), "k=");
  EXPECT_TRUE(out.substr(2) == expected) << "lengths " << out.size() - 2 << " and " << expected.size();
}

// Remote command output ends in line feeds: they stay blank lines (which forge
// nothing), while any inside the text are escaped.
TEST(LogEscaping, PrintKeepsClosingLineFeeds) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", "\n"},        {"\n", "\n\n"}, {"out\n", "out\n\n"}, {"a\nb\n\n", "a\\nb\n\n\n"}, {"a\r\n", "a\\r\n\n"},
      {"\nx", "\\nx\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CaptureStdout([&] { vg::log::Print(c.in); }), c.out) << c.in;
    EXPECT_EQ(vgtest::CaptureFd(STDERR_FILENO, [&] { vg::log::PrintErr(c.in); }), c.out) << c.in;
  }
}
