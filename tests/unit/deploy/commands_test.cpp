// Quoting and command lines sent to deployment servers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdio>
#include <string>

#include "deploy/commands.hpp"

namespace vg::deploy {
namespace {

// Checks how words are quoted for a POSIX shell and how the remote command lines are put together
// from them. The table tests compare exact text, while ShellEcho and the start command test hand
// the text to a real shell, so a quoting mistake there shows as changed behaviour and not only as
// a different string. ShellQuote is both the subject of its own tests and the tool that wraps one
// command line inside another.
struct QuoteCase {
  std::string in;
  std::string want;
};

TEST(ShellQuote, Table) {
  const QuoteCase cases[] = {
      {"", "''"},
      {"/opt/node", "'/opt/node'"},
      {"a b", "'a b'"},
      {"it's", "'it'\\''s'"},
      {"'", "''\\'''"},
      {"$(touch x); rm -rf /", "'$(touch x); rm -rf /'"},
      {"`id`\n\"q\"\\", "'`id`\n\"q\"\\'"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShellQuote(c.in), c.want) << "input: " << c.in;
}

// What /bin/sh makes of the quoted word: exactly the input, as one argument.
std::string ShellEcho(const std::string& word) {
  // If quoting let the word split, printf would reuse its format for each part: a bare a b would
  // print a|b| instead of the expected a b| with its blank.
  std::string cmd = "printf '%s|' " + ShellQuote(word);
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "<popen failed>";
  std::string out;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(ShellQuote, ShellReadsOneLiteralWord) {
  const std::string cases[] = {"",        "plain",   "two words", "it's", "''''",  "$(echo pwned)", "a;b&&c|d",
                               "`uname`", "${HOME}", "*",         "~",    "\\n\\", "line\nbreak",   "-n"};
  for (const auto& c : cases) EXPECT_EQ(ShellEcho(c), c + "|") << "input: " << c;
}

TEST(AppendListItem, SkipsEmptyValues) {
  struct Case {
    std::vector<std::string> values;
    std::string want;
  };
  const Case cases[] = {
      {{}, ""}, {{"", ""}, ""}, {{"a"}, "a"}, {{"a", "", "c"}, "a,c"}, {{"", "b", "c"}, "b,c"}, {{"a b", "c"}, "a b,c"},
  };
  for (const auto& c : cases) {
    std::string list;
    // The list grows in place and a comma goes in only between kept values: "a", "", "c" gives
    // "a", still "a", then "a,c".
    for (const auto& v : c.values) AppendListItem(list, v);
    EXPECT_EQ(list, c.want) << "case want " << c.want;
  }
}

TEST(Commands, Lines) {
  struct Case {
    std::string got, want;
  };
  // A process name such as node-1.x goes to grep bare; one with blanks or shell signs, or a
  // leading dash, is quoted after -e, so that "-v" is read as a pattern and not as an option.
  const Case cases[] = {
      {DirCommand("/opt/v"), "mkdir -p '/opt/v'"},
      {DirCommand(""), "mkdir -p ''"},
      {StartCommand("/opt/v", 3, "s1,s3", ""),
       "cd '/opt/v' && { tar -zxvf vantrel.tgz; bash raft_conf.sh 3 's1,s3' ''; bash run.sh start; }"},
      {StartCommand("/a b/'x'", 1, "$(x)", "p;q"),
       "cd '/a b/'\\''x'\\''' && { tar -zxvf vantrel.tgz; bash raft_conf.sh 1 '$(x)' 'p;q'; bash run.sh start; }"},
      {ClearCommand("/opt/v"), "cd '/opt/v' && bash run.sh clear"},
      {std::string(StopCommand()), "ps -ef | grep  vantrel | grep -v grep| awk '{print $2}' | xargs kill -9"},
      {ProcessCheckCommand("vantrel"), "ps -ef | grep  vantrel | grep -v grep| awk '{print $2}'"},
      {ProcessCheckCommand("node-1.x"), "ps -ef | grep  node-1.x | grep -v grep| awk '{print $2}'"},
      {ProcessCheckCommand("a b;c"), "ps -ef | grep  -e 'a b;c' | grep -v grep| awk '{print $2}'"},
      {ProcessCheckCommand("-v"), "ps -ef | grep  -e '-v' | grep -v grep| awk '{print $2}'"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// The start command runs its steps only after a successful cd, then each one
// whatever the one before gave; its outcome is the last step's.
TEST(Commands, StartCommandSteps) {
  char tmpl[] = "/tmp/vg-start-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  // The name holds a quote, a substitution, blanks and a semicolon, so cd reaches it only if every
  // level of quoting holds.
  std::string odd = dir + "/it's $(x); d";
  ASSERT_EQ(std::system(("mkdir -p " + ShellQuote(odd)).c_str()), 0);
  // No archive: tar fails, the scripts still run; run.sh's status is the outcome.
  std::string script = "echo \"$1|$2|$3\" > args; exit 0";
  // raft_conf.sh records its three arguments and exits 0, while run.sh exits 7, so the status
  // tells which script ended the command.
  ASSERT_EQ(std::system(("cd " + ShellQuote(odd) + " && printf '%s' " + ShellQuote(script) +
                         " > raft_conf.sh && printf 'echo \"$1\" > run_arg; exit 7' > run.sh")
                            .c_str()),
            0);
  // The text is unquoted twice, first by the shell that std::system starts and then by the inner
  // sh, hence the second ShellQuote around the finished command.
  int rc = std::system(("sh -c " + ShellQuote(StartCommand(odd, 2, "a b", "$(x)")) + " 2>/dev/null").c_str());
  EXPECT_EQ(WEXITSTATUS(rc), 7);
  FILE* f = fopen((odd + "/args").c_str(), "r");
  ASSERT_NE(f, nullptr);
  char buf[256] = {0};
  fgets(buf, sizeof buf, f);
  fclose(f);
  EXPECT_EQ(std::string(buf), "2|a b|$(x)\n");
  // A failed cd runs nothing.
  rc = std::system(("sh -c " + ShellQuote(StartCommand(dir + "/missing", 1, "", "")) + " 2>/dev/null").c_str());
  EXPECT_NE(WEXITSTATUS(rc), 0);
  EXPECT_NE(WEXITSTATUS(rc), 7);
  std::system(("rm -rf " + ShellQuote(dir)).c_str());
}

}  // namespace
}  // namespace vg::deploy
