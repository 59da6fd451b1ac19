// The server check: its remote command run by a local shell, the reading of
// its output, and the checks of a list with a recorded look.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "deploy/commands.hpp"
#include "deploy/probe.hpp"
#include "deploy/probe_command.hpp"

namespace vg::deploy {
namespace {

namespace fs = std::filesystem;

// Every path under `root`, to see that a command left the tree as it was.
std::set<std::string> Tree(const fs::path& root) {
  std::set<std::string> out;
  // Only names are gathered, so a file made, removed or renamed shows as a difference, while
  // changed content under the same name does not.
  for (const auto& e : fs::recursive_directory_iterator(root)) out.insert(e.path().string());
  return out;
}

// A folder of its own for one test, removed with its content by the destructor, also when an
// ASSERT leaves the test early.
struct Scratch {
  fs::path path;
  Scratch() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/vg-probe-XXXXXX";
    path = mkdtemp(tmpl);
    fs::create_directories(path / "home" / "sub");
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before a command can look at it.
    std::ofstream(path / "home" / "afile") << "x";
  }
  ~Scratch() { fs::remove_all(path); }
};

// The command's output under `shell`, run in `cwd`.
std::string RunShell(const std::string& shell, const fs::path& cwd, const std::string& cmd) {
  // Two shells read this line: the one popen starts does the cd and takes the quoted `cmd` as one
  // argument, and only `shell` parses its content. If the cd fails, `&&` keeps the command from
  // running in some other folder.
  std::string line = "cd " + ShellQuote(cwd.string()) + " && " + shell + " -c " + ShellQuote(cmd);
  FILE* p = popen(line.c_str(), "r");
  if (!p) return "<popen failed>";
  std::string out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose waits for the shell to end, so a tree listed after this call shows what the command
  // left behind. The exit status is dropped; the tests judge by the output alone.
  pclose(p);
  return out;
}

TEST(ProbeCommand, FindsTheNearestExistingFolderAndChangesNothing) {
  Scratch s;
  const std::string home = (s.path / "home").string();
  // Each way a shell could run part of the path would leave its own file: PWN1 by `$()`, PWN2 by
  // `;`, PWN3 by backticks, PWN4 by `&&`. The newline, both kinds of quote, the variable and the
  // star try the quoting further.
  const std::string evil = "$(touch PWN1)/x;touch PWN2 `touch PWN3` && touch PWN4\n'q\" ${HOME} *";
  struct Case {
    std::string dir;
    bool writable;
  };
  // A missing folder is judged by its nearest existing ancestor: for home/new/deeper/still that is
  // home, which can be written. For home/afile/below it is a plain file, so the answer is false.
  const Case cases[] = {
      {home + "/sub", true},               // exists
      {home + "/new/deeper/still", true},  // made under home
      {home + "/sub/", true},              // a trailing slash
      {home + "//sub/./new//", true},      // doubled slashes and dots
      {home + "/afile", false},            // a file, not a folder
      {home + "/afile/below", false},      // nothing can be made under a file
      {"not-there/at-all", true},          // relative: from the login's folder
      {home + "/" + evil, true},           // only ever a path
      {"-n", true},                        // a leading dash is no option
      {"/", true},                         // the root (root runs the tests)
  };
  for (const std::string shell : {"sh", "bash"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(shell + " " + c.dir);
      // Taken anew for each case, so a change is reported under the case that made it.
      const auto before = Tree(s.path);
      // The command starts in home, which stands in for the login's folder when the path is
      // relative. The empty second argument asks for no running check.
      std::string out = RunShell(shell, s.path / "home", ProbeCommand(c.dir, {}));
      EXPECT_EQ(Tree(s.path), before) << "the command changed the tree";
      ProbeFindings f = ParseProbeOutput(out);
      // Only root can be counted on to write to "/", so for other users that one answer is not
      // compared. The free space below is still checked.
      if (c.dir != "/" || geteuid() == 0) {
        EXPECT_EQ(f.writable, c.writable) << out;
      }
      // Free space is reported for the unwritable cases too. This has to be an ASSERT, because the
      // next line reads the value.
      ASSERT_TRUE(f.free_bytes.has_value()) << out;
      EXPECT_GT(*f.free_bytes, 0);
      // No check was asked for, so the answer stays empty, which is distinct from false, "looked
      // and found nothing".
      EXPECT_FALSE(f.running.has_value());
    }
  }
  // home is where the commands ran; /tmp lies outside the tree compared above, so it needs a look
  // of its own.
  for (const char* name : {"PWN1", "PWN2", "PWN3", "PWN4"}) {
    EXPECT_FALSE(fs::exists(s.path / "home" / name)) << name;
    EXPECT_FALSE(fs::exists(fs::path("/tmp") / name)) << name;
  }
}

// The outcome has three states: numbers printed mean running, no output means not running, and
// output that is not a list of numbers leaves it unknown. "echo 12x" must not pass as 12.
TEST(ProbeCommand, TellsTheRunningCheckOutcome) {
  Scratch s;
  struct Case {
    std::string check;
    std::optional<bool> want;
  };
  const Case cases[] = {
      {"echo 123; echo 456", true},
      {"true", false},
      {"exit 3", false},           // its status is not what counts
      {"echo 12x", std::nullopt},  // not a process list
  };
  for (const auto& c : cases) {
    ProbeFindings f = ParseProbeOutput(RunShell("sh", s.path, ProbeCommand(s.path.string(), c.check)));
    EXPECT_EQ(f.running, c.want) << c.check;
    // Whatever the check prints or returns, the answer about the folder stays the same.
    EXPECT_TRUE(f.writable) << c.check;
  }
}

TEST(ProbeCommand, FindsANodeByTheRunningRule) {
  Scratch s;
  // The process id keeps the name apart from nodes started by another run of this test on the same
  // machine.
  const std::string name = "vgprobe-node-" + std::to_string(getpid());
  const fs::path in = s.path / "home" / "sub", out = s.path / "home";
  // Nodes in their own sessions (setsid), as a deployment's run.sh leaves them.
  auto start = [&](const fs::path& cwd, const std::string& as) {
    // `exec -a` gives the sleep the wanted name as its argv[0]. It ends by itself after 30
    // seconds, so an ASSERT that skips the kill at the end leaves nothing behind for long.
    std::string cmd = "cd " + ShellQuote(cwd.string()) + " && setsid bash -c " +
                      ShellQuote("exec -a " + as + " sleep 30") + " </dev/null >/dev/null 2>&1 & echo $!";
    FILE* p = popen(cmd.c_str(), "r");
    int pid = 0;
    if (p) {
      // 0 stands for a failed start and is caught by the ASSERTs below. It must not reach kill,
      // where pid 0 means the whole process group of the test.
      if (fscanf(p, "%d", &pid) != 1) pid = 0;
      pclose(p);
    }
    return pid;
  };
  // The same folder goes into both the probe and the check, and the command itself runs from
  // `out`, so its own working folder is never the one asked about.
  auto running = [&](const fs::path& dir) {
    return ParseProbeOutput(RunShell("sh", out, ProbeCommand(dir.string(), RunningCheckCommand(name, dir.string()))))
        .running;
  };
  const int elsewhere = start(out, name);  // in the parent of the folder: not its node
  const int other_name = start(in, "something-else");
  ASSERT_GT(elsewhere, 0);
  ASSERT_GT(other_name, 0);
  // Gives both decoys time to take their name and folder; asked too early, the next check would
  // hold merely because nothing had started yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // One decoy has the right name in the wrong folder, the other the wrong name in the right
  // folder. Neither alone makes a running node.
  EXPECT_EQ(running(in), false);
  const int node = start(in, name);
  ASSERT_GT(node, 0);
  bool seen = false;
  // The node shows up only after cd, setsid and exec have gone through, so it is asked for up to
  // 50 times with 20 ms between, about a second plus the time of the commands.
  for (int i = 0; i < 50 && !seen; ++i) {
    seen = running(in) == std::optional<bool>(true);
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(seen);
  EXPECT_EQ(running(in / "not-made"), false);  // a folder that does not exist runs nothing
  for (int pid : {elsewhere, other_name, node}) kill(pid, SIGKILL);
}

TEST(ParseDfAvailable, Table) {
  struct Case {
    std::string line;
    std::optional<int64_t> want;
  };
  // The available figure is the number just before the capacity column, in KiB: "10 5 5 50%" gives
  // 5 * 1024 = 5120 bytes. Counting columns from either end would fail, as both the device name
  // and the mount point may hold spaces. The "100%" after "map" is no capacity, having no row of
  // numbers before it.
  const Case cases[] = {
      {"/dev/sda1 102400 2048 100352 2% /", 100352LL * 1024},
      {"/dev/mapper/a b  10 5 5 50% /mnt/with space", 5LL * 1024},
      {"tmpfs 0 0 0 - /run", std::nullopt},    // no capacity column
      {"map 100% 10 5 5 50% /x", 5LL * 1024},  // a name that looks like a capacity
      {"x 1 2 3", std::nullopt},
      {"", std::nullopt},
      {"fs 1 1 99999999999999999999 1% /", std::nullopt},  // past int64
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDfAvailable(c.line), c.want) << c.line;
}

TEST(ParseProbeOutput, ReadsKnownLinesOnly) {
  // The carriage return after the first writable line is tolerated, and the later "writable=yes"
  // neither counts as an answer nor takes back the earlier 1.
  ProbeFindings f = ParseProbeOutput("junk\nwritable=1\r\ndf=/dev/x 10 2 8 20% /\nchecked=1\nwritable=yes\n");
  EXPECT_TRUE(f.writable);
  EXPECT_EQ(f.free_bytes, 8 * 1024);
  EXPECT_EQ(f.running, false);
  EXPECT_EQ(ParseProbeOutput("pid=17\npid=4\nchecked=1\n").running, true);
  EXPECT_EQ(ParseProbeOutput("pid=17\n").running, std::nullopt);  // the check did not end
  // A process id that cannot be one makes the answer unknown, not false, even though the check did
  // end.
  EXPECT_EQ(ParseProbeOutput("pid=-1\nchecked=1\n").running, std::nullopt);
  ProbeFindings none = ParseProbeOutput("");
  EXPECT_FALSE(none.writable);
  EXPECT_FALSE(none.free_bytes.has_value());
  EXPECT_FALSE(none.running.has_value());
}

// A look that records whom it was asked to dial and answers as told.
struct FakeLooks {
  // Guards `dialled` and `most`, since ProbeAll may call the look from several threads. The tests
  // read both without it, after ProbeAll has returned.
  std::mutex mu;
  std::vector<std::string> dialled;
  std::atomic<int> now{0};
  int most = 0;

  // The returned look keeps a pointer to this object, which therefore has to outlive the ProbeAll
  // call.
  ProbeOps Ops(std::chrono::milliseconds hold = {}) {
    ProbeOps ops;
    ops.look = [this, hold](const Login& l, const std::string& cmd, const LookLimits&) {
      // The count taken here includes this look, and `hold` below keeps it counted long enough for
      // others to overlap with it.
      int running = ++now;
      {
        std::lock_guard lock(mu);
        dialled.push_back(l.host);
        most = std::max(most, running);
      }
      std::this_thread::sleep_for(hold);
      --now;
      Look look;
      look.reachable = l.host != "10.0.0.9";
      if (!look.reachable) {
        look.error = "cannot connect";
        return look;
      }
      look.host_key = l.host == "10.0.0.7" ? HostKeyState::Unknown : HostKeyState::Trusted;
      // The answers stop at the first step that fails: connection, host key, login, and only then
      // output. A password is not judged on a host whose key is not trusted.
      if (look.host_key != HostKeyState::Trusted) return look;
      look.login = l.password == "good";
      if (!look.login) return look;
      // The command names the folder only as escapes, and looks for the node there.
      EXPECT_EQ(cmd.find("/srv/"), std::string::npos) << cmd;
      EXPECT_NE(cmd.find(AssignOctal("d", "/srv/" + l.host)), std::string::npos) << cmd;
      if (l.host == "10.0.0.5") look.output = "writable=0\ndf=/dev/x 9 1 8 12% /\nchecked=1\n";
      else if (l.host == "10.0.0.6") look.output = "writable=1\ndf=/dev/x 1 1 1 50% /\nchecked=1\n";  // 1 KiB
      else if (l.host == "10.0.0.8") look.output = "writable=1\ndf=/dev/x 9 1 8 12% /\npid=42\nchecked=1\n";
      else look.output = "writable=1\ndf=/dev/x 9 1 8 12% /\nchecked=1\n";  // 8 KiB free
      return look;
    };
    return ops;
  }
};

Server At(const std::string& host, const std::string& password = "good", int64_t port = 22) {
  return Server{"user", password, host, port, "/srv/" + host, "", ""};
}

TEST(ProbeAll, ReportsEachServerInListOrder) {
  Scratch s;
  DeploySettings settings;
  settings.local_file_path = (s.path / "archive.tgz").string();
  // 4096 bytes fit in the 8 KiB most of the faked hosts report and not in the 1 KiB of 10.0.0.6.
  std::ofstream(settings.local_file_path) << std::string(4096, 'a');
  settings.remote = std::make_shared<const RemoteSettings>(RemoteSettings{"kh", "10.0.0.0/24", 60});
  FakeLooks looks;
  const std::vector<Server> servers = {At("10.0.0.1"), At("10.0.0.7"), At("10.0.0.2", "bad"), At("192.168.1.1"),
                                       At("10.0.0.9"), At("10.0.0.5"), At("10.0.0.6"),        At("10.0.0.3", "good", 0),
                                       At("10.0.0.8")};
  ProbeReport r = ProbeAll(servers, settings, looks.Ops());
  ASSERT_EQ(r.servers.size(), servers.size());
  struct Want {
    bool allowed, reachable;
    std::string key;
    bool login, writable;
    std::optional<int64_t> free;
    bool fits;
    std::string error_part;  // empty: no error at all
    bool running = false;
  };
  // One row per server, in the order of `servers`. The port 0 entry is allowed but not reachable,
  // because the port is refused after the host rule and before a dial. "(from the look)" marks
  // rows whose error text is not compared.
  const Want want[] = {
      {true, true, "trusted", true, true, 8192, true, ""},
      {true, true, "unknown", false, false, std::nullopt, false, "(from the look)"},
      {true, true, "trusted", false, false, std::nullopt, false, "(from the look)"},
      {false, false, "", false, false, std::nullopt, false, "not in DeployAllowedHosts"},
      {true, false, "", false, false, std::nullopt, false, "cannot connect"},
      {true, true, "trusted", true, false, 8192, true, "cannot be made or written"},
      {true, true, "trusted", true, true, 1024, false, "does not fit in the 1024 bytes free"},
      {true, false, "", false, false, std::nullopt, false, "port 0 is not a TCP port"},
      {true, true, "trusted", true, true, 8192, true, "", true},
  };
  ASSERT_EQ(std::size(want), servers.size());
  for (size_t i = 0; i < servers.size(); ++i) {
    SCOPED_TRACE(servers[i].HostIp);
    const ServerProbe& p = r.servers[i];
    const Want& w = want[i];
    EXPECT_EQ(p.hostIp, servers[i].HostIp);
    EXPECT_EQ(p.port, servers[i].Port);
    EXPECT_EQ(p.archiveBytes, 4096);
    EXPECT_EQ(p.allowed, w.allowed);
    EXPECT_EQ(p.reachable, w.reachable);
    EXPECT_EQ(p.hostKey, w.key);
    EXPECT_EQ(p.login, w.login);
    EXPECT_EQ(p.remoteDirWritable, w.writable);
    EXPECT_EQ(p.freeBytes, w.free);
    EXPECT_EQ(p.fits, w.fits);
    EXPECT_EQ(p.running, w.running);
    if (w.error_part.empty()) {
      EXPECT_EQ(p.error, "");
    } else if (w.error_part != "(from the look)") {
      EXPECT_NE(p.error.find(w.error_part), std::string::npos) << p.error;
    }
  }
  // Never dialled: the host DeployAllowedHosts refuses, and the entry without a port.
  std::set<std::string> dialled(looks.dialled.begin(), looks.dialled.end());
  EXPECT_EQ(dialled, (std::set<std::string>{"10.0.0.1", "10.0.0.7", "10.0.0.2", "10.0.0.9", "10.0.0.5", "10.0.0.6",
                                            "10.0.0.8"}));
  // Equal sizes of the list and the set mean that no host was dialled twice.
  EXPECT_EQ(looks.dialled.size(), dialled.size());
}

TEST(ProbeServer, AFolderNoCommandCanCarryIsNotSent) {
  DeploySettings settings;
  // The explicit length carries the string past its NUL byte; without it the constructor would
  // stop there and leave the ordinary folder "/srv/a".
  for (const std::string& dir : {std::string(), std::string("/srv/a\0'; touch x", 15)}) {
    std::string sent;
    ProbeOps ops;
    ops.look = [&sent](const Login&, const std::string& cmd, const LookLimits&) {
      sent = cmd;
      Look look;
      look.reachable = look.login = true;
      look.host_key = HostKeyState::Trusted;
      // The look claims a writable folder, yet the report must say false, since the command sent
      // never asked about it.
      look.output = "writable=1\n";
      return look;
    };
    Server s = At("10.0.0.1");
    s.RemoteDir = dir;
    ServerProbe p = ProbeServer(s, settings, 10, "", ops);
    EXPECT_EQ(sent, "true");  // the login is still checked
    EXPECT_TRUE(p.login);
    EXPECT_FALSE(p.remoteDirWritable);
    EXPECT_EQ(p.error, dir.empty() ? "the entry has no remoteDir" : "remoteDir holds a NUL byte");
  }
}

TEST(ProbeAll, LooksSideBySideWithinTheShare) {
  DeploySettings settings;
  settings.local_file_path = "/nonexistent/archive.tgz";
  settings.ops_per_request = 3;
  FakeLooks looks;
  std::vector<Server> servers;
  for (int i = 1; i <= 9; ++i) servers.push_back(At("10.0.0." + std::to_string(i + 10)));
  const auto began = std::chrono::steady_clock::now();
  ProbeReport r = ProbeAll(servers, settings, looks.Ops(std::chrono::milliseconds(100)));
  const auto took = std::chrono::steady_clock::now() - began;
  // Exactly 3 shows both that the share is used in full and that it is not exceeded. Nine looks of
  // 100 ms then need about 300 ms, against 900 ms one by one.
  EXPECT_EQ(looks.most, 3);
  EXPECT_LT(took, std::chrono::milliseconds(900));  // not one after another
  ASSERT_EQ(r.servers.size(), 9u);
  for (const auto& p : r.servers) {
    // Without the archive nothing is said to fit, and the report says why.
    EXPECT_FALSE(p.archiveBytes.has_value());
    EXPECT_FALSE(p.fits);
    EXPECT_NE(p.error.find("the local archive /nonexistent/archive.tgz cannot be read"), std::string::npos) << p.error;
  }
}

}  // namespace
}  // namespace vg::deploy
