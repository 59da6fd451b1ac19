// Quoting and command lines sent to deployment servers.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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
  const Case cases[] = {
      {DirCommand("/opt/v"), "mkdir -p '/opt/v'"},
      {DirCommand(""), "mkdir -p ''"},
      {StartCommand("/opt/v", 3, "s1,s3", ""),
       "cd '/opt/v' && { tar -zxvf vantrel.tgz; bash raft_conf.sh 3 's1,s3' ''; bash run.sh start; }"},
      {StartCommand("/a b/'x'", 1, "$(x)", "p;q"),
       "cd '/a b/'\\''x'\\''' && { tar -zxvf vantrel.tgz; bash raft_conf.sh 1 '$(x)' 'p;q'; bash run.sh start; }"},
      {ClearCommand("/opt/v"), "cd '/opt/v' && bash run.sh clear"},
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

// Runs `cmd` with sh -c from the test's directory: its standard output and
// exit status.
std::pair<std::string, int> RunSh(const std::string& cmd) {
  FILE* p = popen(("sh -c " + ShellQuote(cmd) + " 2>/dev/null").c_str(), "r");
  if (!p) return {"<popen failed>", -1};
  std::string out;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  return {out, WEXITSTATUS(rc)};
}

// The process whose command line holds `mark`, or 0.
int64_t PidOf(const std::string& mark) {
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream f(e.path() / "cmdline");
    std::string cmdline((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (cmdline.find(mark) != std::string::npos && cmdline.starts_with(mark)) return std::stoll(name);
  }
  return 0;
}

// A process named `argv0` (by bash's exec -a) with `dir` as its working
// directory, in a session of its own, as a node started over SSH would be.
int64_t Spawn(const std::string& dir, const std::string& argv0) {
  std::string cmd = "cd " + ShellQuote(dir) + " && setsid bash -c " +
                    ShellQuote("exec -a " + ShellQuote(argv0) + " sleep 60") + " </dev/null >/dev/null 2>&1 &";
  if (std::system(cmd.c_str()) != 0) return 0;
  for (int i = 0; i < 200; ++i) {
    if (int64_t pid = PidOf(argv0)) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

bool Alive(int64_t pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0; }

std::vector<int64_t> Sorted(std::vector<int64_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The rule of a running node, on this machine's own /proc: the name in the
// command line, the directory or one below it, and nothing else; the
// directory and the name are read literally, and the stop signals exactly
// the processes the check lists.
TEST(RunningCheck, CountsOnlyNamedProcessesInTheDirectory) {
  char tmpl[] = "/tmp/vg-run-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string base = tmpl;
  const std::string marker = base + "/PWNED";
  // A directory that would run commands if it were not taken literally.
  const std::string dir = base + "/it's \"q\" $(touch " + marker + "1); touch " + marker + "2 `touch " + marker +
                          "3` -n\nx";
  const std::string sub = dir + "/sub", other = base + "/other", prefix = dir + "x";
  for (const auto& d : {sub, other, prefix}) std::filesystem::create_directories(d);
  const std::string tag = std::to_string(::getpid()) + "-" +
                          std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  const std::string name = "vgnode" + tag;
  const int64_t in_dir = Spawn(dir, name + "-a");
  const int64_t below = Spawn(sub, name + "-b");
  const int64_t elsewhere = Spawn(other, name + "-c");
  const int64_t sibling = Spawn(prefix, name + "-d");  // a directory whose name starts like it
  const int64_t unnamed = Spawn(dir, "vgother" + tag);
  for (int64_t pid : {in_dir, below, elsewhere, sibling, unnamed}) ASSERT_NE(pid, 0);

  struct Case {
    std::string name, dir;
    std::vector<int64_t> want;
  };
  const Case cases[] = {
      {name, dir, {in_dir, below}},
      {name, dir + "/", {in_dir, below}},
      {name, sub, {below}},
      {name, other, {elsewhere}},
      {name, base, {in_dir, below, elsewhere, sibling}},
      {name, base + "/missing", {}},
      {name, "", {}},
      {"vgnode-none" + tag, dir, {}},
  };
  for (const auto& c : cases) {
    auto [out, rc] = RunSh(RunningCheckCommand(c.name, c.dir));
    EXPECT_EQ(rc, 0) << c.dir;
    auto pids = ParseRunningCheck(out);
    ASSERT_TRUE(pids.has_value()) << out;
    EXPECT_EQ(Sorted(*pids), Sorted(c.want)) << "dir " << c.dir << " name " << c.name;
  }
  // The command's own text holds neither the name nor the directory.
  const std::string check = RunningCheckCommand(name, dir);
  EXPECT_EQ(check.find(name), std::string::npos);
  EXPECT_EQ(check.find("PWNED"), std::string::npos);

  // Nothing to stop in the other directory's sibling: status 123, all alive.
  EXPECT_EQ(RunSh(StopCommand(name, base + "/missing")).second, 123);
  EXPECT_EQ(RunSh(StopCommand(name, dir)).second, 0);
  for (int i = 0; i < 200 && (Alive(in_dir) || Alive(below)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(Alive(in_dir));
  EXPECT_FALSE(Alive(below));
  EXPECT_TRUE(Alive(elsewhere));
  EXPECT_TRUE(Alive(sibling));
  EXPECT_TRUE(Alive(unnamed));
  for (int k = 1; k <= 3; ++k) EXPECT_FALSE(std::filesystem::exists(marker + std::to_string(k)));
  for (int64_t pid : {elsewhere, sibling, unnamed}) ::kill(static_cast<pid_t>(pid), SIGKILL);
  std::filesystem::remove_all(base);
}

TEST(RunningCheck, ParsesOnlyProcessIds) {
  EXPECT_EQ(ParseRunningCheck("").value(), std::vector<int64_t>{});
  EXPECT_EQ(ParseRunningCheck("12\n345\n").value(), (std::vector<int64_t>{12, 345}));
  EXPECT_EQ(ParseRunningCheck("7").value(), std::vector<int64_t>{7});
  for (const char* bad : {"12 x\n", "-1\n", "0\n", "abc", "99999999999\n", " 5\n"}) {
    EXPECT_FALSE(ParseRunningCheck(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace vg::deploy
