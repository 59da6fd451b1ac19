// Lines cut out of a stream's pieces, wherever the pieces break.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/line_splitter.hpp"

namespace vg::http {
namespace {

struct Outcome {
  std::vector<std::string> lines;
  LineSplitter::Fed fed = LineSplitter::Fed::More;
};

Outcome Split(const std::vector<std::string>& pieces, size_t max_line, bool finish = true) {
  LineSplitter s(max_line);
  Outcome out;
  auto take = [&](std::string_view line) {
    out.lines.emplace_back(line);
    return line != "stop";
  };
  for (const auto& p : pieces) {
    out.fed = s.Feed(p, take);
    if (out.fed != LineSplitter::Fed::More) return out;
  }
  if (finish) out.fed = s.Finish(take);
  return out;
}

TEST(LineSplitter, CutsLinesWhereverThePiecesBreak) {
  using F = LineSplitter::Fed;
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    size_t max;
    std::vector<std::string> lines;
    F fed;
  };
  const Case cases[] = {
      {"one piece, two lines", {"{\"a\":1}\n{\"b\":2}\n"}, 16, {"{\"a\":1}", "{\"b\":2}"}, F::More},
      {"a line over three pieces", {"ab", "cd", "e\nf\n"}, 16, {"abcde", "f"}, F::More},
      {"crlf, and its cr in the piece before", {"ab\r", "\ncd\r\n"}, 16, {"ab", "cd"}, F::More},
      {"empty lines are skipped", {"\n\r\n\nx\n\n"}, 16, {"x"}, F::More},
      {"a last line without a break", {"a\nb", "c"}, 16, {"a", "bc"}, F::More},
      {"exactly the bound", {"abcd\n", "ef", "gh\r\n"}, 4, {"abcd", "efgh"}, F::More},
      {"one past the bound, in one piece", {"ok\nabcde\nnever\n"}, 4, {"ok"}, F::TooLong},
      {"one past the bound, over pieces", {"ab", "cd", "e"}, 4, {}, F::TooLong},
      {"a long last line", {"a\n", "bcdef"}, 4, {"a"}, F::TooLong},
      {"the taker stops", {"a\nstop\nb\n"}, 16, {"a", "stop"}, F::Stop},
  };
  for (const auto& c : cases) {
    auto out = Split(c.pieces, c.max);
    EXPECT_EQ(out.lines, c.lines) << c.name;
    EXPECT_EQ(out.fed, c.fed) << c.name;
  }
}

TEST(LineSplitter, HoldsAtMostOneLine) {
  // A stream that never breaks its line is refused once it passes the bound,
  // not buffered: the first piece past it ends it.
  LineSplitter s(1000);
  std::string piece(300, 'x');
  int fed = 0;
  LineSplitter::Fed r = LineSplitter::Fed::More;
  while (r == LineSplitter::Fed::More && fed < 100) {
    r = s.Feed(piece, [](std::string_view) { return true; });
    ++fed;
  }
  EXPECT_EQ(r, LineSplitter::Fed::TooLong);
  EXPECT_EQ(fed, 4);
}

}  // namespace
}  // namespace vg::http
