// The log's sink in front of a pipe that a test reads or leaves alone: a
// writer never waits, what the pipe cannot take waits in the queue, past its
// bound lines are dropped and counted, and the line saying how many stands
// where they are missing once the reader is back.
#include "app/log_sink.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace vg::log {
namespace {

using namespace std::chrono_literals;

std::string Report(uint64_t n) { return "dropped " + std::to_string(n) + "\n"; }

// A small non-blocking pipe (one page) with a sink on its write end.
struct StalledPipe : ::testing::Test {
  int ends[2] = {-1, -1};
  void SetUp() override {
    ASSERT_EQ(pipe(ends), 0);
    (void)fcntl(ends[1], F_SETPIPE_SZ, 4096);  // the kernel rounds up to one page
    ASSERT_TRUE(MakeNonBlocking(ends[1]));
    ASSERT_NE(fcntl(ends[1], F_GETFL) & O_NONBLOCK, 0);
  }
  void TearDown() override {
    close(ends[0]);
    close(ends[1]);
  }
  // Everything in the pipe until the sink's queue is empty and the pipe too.
  std::string ReadAll(Sink& sink) {
    (void)fcntl(ends[0], F_SETFL, O_NONBLOCK);
    std::string out;
    char buf[4096];
    auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
      ssize_t n = read(ends[0], buf, sizeof buf);
      if (n > 0) {
        out.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (sink.queued() == 0 && sink.Flush(0ms)) {
        // The queue is written: what the pipe still holds is the last of it
        // (kept, not thrown away), and then nothing more comes.
        n = read(ends[0], buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
        continue;
      }
      usleep(1000);
    }
    return out;
  }
};

std::string Line(int i) { return "line " + std::to_string(i) + " " + std::string(90, 'x') + "\n"; }

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
    lines.push_back(text.substr(from, nl - from + 1));
  return lines;
}

TEST_F(StalledPipe, WritesNeverWaitAndLinesKeepTheirOrderWithinTheBound) {
  Sink sink(ends[1], Report, 64 << 10);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 500; ++i) sink.Write(Line(i));  // ~50 kB: past the pipe, within the queue
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "a write waited for the reader";
  EXPECT_GT(sink.queued(), 0u);
  EXPECT_EQ(sink.dropped(), 0u);
  auto lines = Split(ReadAll(sink));
  ASSERT_EQ(lines.size(), 500u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(lines[static_cast<size_t>(i)], Line(i));
  EXPECT_TRUE(sink.Flush(1s));
}

TEST_F(StalledPipe, PastTheBoundLinesAreDroppedCountedAndReportedWhereTheyAreMissing) {
  Sink sink(ends[1], Report, 8 << 10);
  for (int i = 0; i < 1000; ++i) sink.Write(Line(i));
  const uint64_t dropped = sink.dropped();
  EXPECT_GT(dropped, 800u);
  EXPECT_LE(sink.queued(), size_t{8 << 10} + Line(0).size());
  EXPECT_FALSE(sink.Flush(50ms)) << "nobody read, yet the queue was written";
  // The reader comes back: the queue, the report, then what is written after.
  std::string before = ReadAll(sink);
  sink.Write(Line(1000));
  std::string text = before + ReadAll(sink);
  auto lines = Split(text);
  ASSERT_GE(lines.size(), 3u);
  // Kept lines are the first ones, in order; one report of exactly the dropped count follows them.
  size_t k = 0;
  while (k < lines.size() && lines[k] == Line(static_cast<int>(k))) ++k;
  ASSERT_LT(k, lines.size());
  EXPECT_EQ(k + dropped, 1000u) << text.substr(0, 300);
  EXPECT_EQ(lines[k], Report(dropped));
  ASSERT_EQ(lines.size(), k + 2);
  EXPECT_EQ(lines[k + 1], Line(1000));
  EXPECT_EQ(sink.dropped(), dropped);
}

TEST_F(StalledPipe, AReportAlsoComesWhenNothingIsWrittenAfterTheDrops) {
  Sink sink(ends[1], Report, 8 << 10);
  for (int i = 0; i < 300; ++i) sink.Write(Line(i));
  const uint64_t dropped = sink.dropped();
  ASSERT_GT(dropped, 0u);
  auto lines = Split(ReadAll(sink));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), Report(dropped));
  EXPECT_EQ(lines.size(), 300 - dropped + 1);
}

TEST_F(StalledPipe, AReaderThatWentAwayDropsLinesWithoutEndingTheProcess) {
  Sink sink(ends[1], Report, 8 << 10);
  signal(SIGPIPE, SIG_IGN);  // as vgate's main does
  close(ends[0]);
  ends[0] = open("/dev/null", O_RDONLY);  // keeps TearDown's close harmless
  for (int i = 0; i < 10; ++i) sink.Write(Line(i));
  EXPECT_EQ(sink.dropped(), 10u);
  EXPECT_TRUE(sink.Flush(1s)) << "nothing can wait for a reader that is gone";
}

TEST(Sink, ARegularFileTakesEveryLineAtOnce) {
  char path[] = "/tmp/vgsink-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  {
    Sink sink(fd, Report, 1024);  // a bound far below what is written: a file never queues
    for (int i = 0; i < 200; ++i) sink.Write(Line(i));
    EXPECT_EQ(sink.queued(), 0u);
    EXPECT_EQ(sink.dropped(), 0u);
  }
  std::string text(200 * Line(199).size(), '\0');
  ssize_t n = pread(fd, text.data(), text.size(), 0);
  close(fd);
  unlink(path);
  ASSERT_GT(n, 0);
  text.resize(static_cast<size_t>(n));
  auto lines = Split(text);
  ASSERT_EQ(lines.size(), 200u);
  EXPECT_EQ(lines[199], Line(199));
}

}  // namespace
}  // namespace vg::log
