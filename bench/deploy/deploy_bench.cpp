// Copy and deployment timings against real sshd servers. Started by
// bench/deploy/run.py, which starts the servers and passes everything through
// the environment (the password never appears on a command line):
//   VG_BENCH_HOSTS      "host:port,host:port,host:port"
//   VG_BENCH_USER       login name
//   VG_BENCH_PASSWORD   password (also given to sshpass -e as SSHPASS)
//   VG_BENCH_KNOWN_HOSTS  trusted host keys
//   VG_BENCH_FILE       local file of 64 MB to copy
//   VG_BENCH_ARCHIVE    a deployment archive (file name of the node archive)
//   VG_BENCH_DIR        remote base directory (writable by the user)
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "deploy/orchestrate.hpp"
#include "deploy/remote.hpp"

extern char** environ;

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) throw std::runtime_error(std::string("missing ") + name);
  return v;
}

struct Target {
  std::string host;
  int64_t port;
};

std::vector<Target> Hosts() {
  std::vector<Target> out;
  std::string all = Env("VG_BENCH_HOSTS");
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(',', start);
    if (end == std::string::npos) end = all.size();
    std::string item = all.substr(start, end - start);
    size_t colon = item.rfind(':');
    out.push_back({item.substr(0, colon), std::stoll(item.substr(colon + 1))});
    start = end + 1;
  }
  return out;
}

int64_t FileSize(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
  return st.st_size;
}

// The settings of the runs: the bench's trusted hosts file.
vg::deploy::DeploySettings Configure() {
  vg::deploy::DeploySettings s;
  s.remote = std::make_shared<const vg::deploy::RemoteSettings>(
      vg::deploy::RemoteSettings{.known_hosts_file = Env("VG_BENCH_KNOWN_HOSTS")});
  return s;
}

// libssh: one write outstanding, 64 KiB pieces of the 1,024,000-byte buffer.
void BM_ScpFileFromLocalToRemote(benchmark::State& state) {
  const auto settings = Configure();
  Target t = Hosts().front();
  vg::deploy::ScpInfo info{{Env("VG_BENCH_USER"), Env("VG_BENCH_PASSWORD"), t.host, t.port, settings.remote},
                           Env("VG_BENCH_FILE"),
                           Env("VG_BENCH_DIR") + "/copy"};
  for (auto _ : state) {
    if (!vg::deploy::ScpFileFromLocalToRemote(info)) state.SkipWithError("copy failed");
  }
  state.SetBytesProcessed(state.iterations() * FileSize(info.LocalFilePath));
}

// OpenSSH scp of the same file (SFTP protocol, pipelined requests).
void BM_OpenSshScp(benchmark::State& state) {
  Target t = Hosts().front();
  std::string file = Env("VG_BENCH_FILE");
  std::string dest = Env("VG_BENCH_USER") + "@" + t.host + ":" + Env("VG_BENCH_DIR") + "/scp/";
  std::string kh = "UserKnownHostsFile=" + Env("VG_BENCH_KNOWN_HOSTS");
  std::string port = std::to_string(t.port);
  setenv("SSHPASS", Env("VG_BENCH_PASSWORD").c_str(), 1);
  std::vector<std::string> args = {
      "/usr/bin/sshpass",        "-e", "/usr/bin/scp", "-q", "-o", kh, "-o", "GlobalKnownHostsFile=/dev/null", "-o",
      "PubkeyAuthentication=no", "-P", port,           file, dest};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("spawn failed");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("scp failed");
  }
  state.SetBytesProcessed(state.iterations() * FileSize(file));
}

// A whole StartAll on every server: directories, the copies side by side,
// then the start commands.
void BM_StartAllThreeServers(benchmark::State& state) {
  auto settings = Configure();
  settings.local_file_path = Env("VG_BENCH_ARCHIVE");
  std::vector<vg::deploy::Server> servers;
  int i = 0;
  for (const auto& t : Hosts()) {
    servers.push_back({Env("VG_BENCH_USER"), Env("VG_BENCH_PASSWORD"), t.host, t.port,
                       Env("VG_BENCH_DIR") + "/deploy" + std::to_string(i++), "seed", "peer"});
  }
  for (auto _ : state) vg::deploy::StartAll(servers, settings);
  state.counters["servers"] = static_cast<double>(servers.size());
}

BENCHMARK(BM_ScpFileFromLocalToRemote)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenSshScp)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StartAllThreeServers)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
