// vgate: reads conf/app.conf, enters the route table and serves HTTP until the
// process is stopped.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "admin_routes.hpp"
#include "app/access_log.hpp"
#include "app/config.hpp"
#include "app/config_check.hpp"
#include "app/fd_limit.hpp"
#include "app/log.hpp"
#include "app/log_sink.hpp"
#include "app/reload_watch.hpp"
#include "app/settings.hpp"
#include "app/strings.hpp"
#include "chain/follower.hpp"
#include "controllers/chain_streams.hpp"
#include "controllers/services.hpp"
#include "http/event_stream.hpp"
#include "controllers/task_streams.hpp"
#include "deploy/deployer.hpp"
#include "deploy/stall.hpp"
#include "http/client.hpp"
#include "http/api_keys.hpp"
#include "http/dispatch.hpp"
#include "http/key_store.hpp"
#include "http/server.hpp"
#include "ledger/crypto/crypto.hpp"
#include "ledger/crypto/secp256k1/secp256k1.hpp"
#include "metrics/exposition.hpp"
#include "metrics/service.hpp"
#include "tasks/task.hpp"
#include "tasks/task_owner.hpp"
#include "routers/router.hpp"

#ifdef VG_PGO_GENERATE
extern "C" void __gcov_dump();  // libgcov's, in a build that counts for profile feedback
#endif

namespace {

// Blocks the stop signals in this thread and every thread made after it, so
// that only the stop watcher takes them.
sigset_t BlockStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

// How long the end of the process waits for queued log lines to be taken.
constexpr std::chrono::seconds kLogFlush{5};

// Keys that look like misspelt settings, and the routes that read no body
// when CopyRequestBody is off: mistakes that start-up can tell.
void WarnAboutConfiguration(const vg::app::Settings& s) {
  using namespace vg;
  if (const auto& file = app::LoadedConfig()) {
    for (const auto& typo : app::FindKeyTypos(*file, app::KnownConfigKeys()))
      log::Root().Warn("unknown configuration key",
                       {{"key", typo.key}, {"section", typo.section}, {"resembles", typo.resembles}});
  }
  if (s.copy_request_body) return;
  std::string routes;
  for (const auto& route : routers::Routes())
    for (const auto& op : route.operations)
      if (op.body) {
        if (!routes.empty()) routes += ", ";
        routes.append(op.method).append(" ").append(route.path);
      }
  if (!routes.empty())
    log::Root().Warn("CopyRequestBody is false: these routes read an empty body", {{"routes", routes}});
}

// Client connections that leave the pools their descriptors: the soft limit
// is raised to the hard one, and MaxConnections lowered to what that leaves.
int64_t FittingConnections(const vg::app::Settings& s, int io_threads) {
  using namespace vg;
  auto limit = app::RaiseDescriptorLimit();
  if (!limit) return s.max_connections;
  const bool admin = !s.admin_addr.empty();
  const uint64_t reserved = app::ReservedDescriptors({.pool_connections = s.pool_connections,
                                                      .io_threads = io_threads + (admin ? 1 : 0),
                                                      .destinations = 2,
                                                      .admin = admin});
  auto fit = app::FitConnections(s.max_connections, *limit, reserved);
  if (!fit) {
    log::Root().Warn(
        "descriptor limit too low for the connection pools; raise it (LimitNOFILE) or lower PoolConnections",
        {{"limit", std::to_string(*limit)},
         {"reserved", std::to_string(reserved)},
         {"MaxConnections", std::to_string(s.max_connections)}});
    return s.max_connections;
  }
  if (*fit < s.max_connections)
    log::Root().Warn("MaxConnections lowered to fit the descriptor limit",
                     {{"MaxConnections", std::to_string(*fit)},
                      {"configured", std::to_string(s.max_connections)},
                      {"limit", std::to_string(*limit)},
                      {"reserved", std::to_string(reserved)}});
  return *fit;
}

// How often ApiKeysFile and the TLS files are looked at for a change (SIGHUP re-reads it at once).
constexpr std::chrono::seconds kReloadPoll{1};

// `vgate keyhash`: the SHA-256 of the token on standard input (one line
// ending dropped), as ApiKeysFile takes it. The token never comes through the
// arguments, which any user of the machine can read.
int KeyHash() {
  constexpr size_t kMaxToken = 64 * 1024;
  std::string token;
  char buf[4096];
  size_t n = 0;
  while (token.size() <= kMaxToken && (n = std::fread(buf, 1, sizeof buf, stdin)) > 0) token.append(buf, n);
  if (token.size() > kMaxToken) {
    std::fputs("keyhash: the token is longer than 64 KiB\n", stderr);
    return 2;
  }
  if (token.ends_with('\n')) token.pop_back();
  if (token.ends_with('\r')) token.pop_back();
  if (token.empty()) {
    std::fputs("keyhash: no token on standard input (printf %s TOKEN | vgate keyhash)\n", stderr);
    return 2;
  }
  std::printf("%s\n", vg::http::HexDigest(vg::http::Sha256(token)).c_str());
  return 0;
}

// The end of the process: what the log queued is written first, for a while.
[[noreturn]] void Exit(int status) {
  (void)vg::log::FlushQueued(kLogFlush);  // a reader that never comes back cannot hold the exit
  std::fflush(nullptr);
  _exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vg;
  if (argc >= 2 && std::string_view(argv[1]) == "keyhash") return KeyHash();
  const sigset_t stop_signals = BlockStopSignals();
  const sigset_t hangup = app::BlockHangup();
  // A log reader (or any peer) that goes away is an error of that write, not the end of the process.
  signal(SIGPIPE, SIG_IGN);
  // A stalled log reader must not block the thread that logs (app/log_sink.hpp).
  (void)log::MakeNonBlocking(STDOUT_FILENO);  // false: the descriptor stays as it was
  (void)log::MakeNonBlocking(STDERR_FILENO);

  if (auto loaded = app::LoadSettings(); !loaded) {
    log::PrintErr(loaded.error().message);
    return 1;
  }
  const app::Settings& s = app::settings();

  // Signature drivers registered and the random source mixed before any
  // request: a failing OS random source ends the start, not a later request.
  try {
    if (auto driver = ledger::crypto::New(ledger::crypto::secp256k1::Name); !driver) {
      log::PrintErr(driver.error().message);
      return 1;
    }
    ledger::crypto::gRandInfo();
  } catch (const ledger::FatalError& e) {
    log::PrintErr(e.what());
    return 1;
  }

  log::Root().Info("settings", {{"runmode", s.run_mode},
                                {"jrpcAddr", app::RedactedUrl(s.jrpc_url)},
                                {"jrpcTimeout", std::to_string(s.jrpc_timeout)},
                                {"LocalFilePath", s.local_file_path},
                                {"EtcdURL", app::RedactedUrls(s.etcd_url)},
                                {"CopyRequestBody", s.copy_request_body ? "true" : "false"},
                                {"MaxMemory", std::to_string(s.max_memory)}});
  WarnAboutConfiguration(s);

  http::ServerOptions options;
  options.address = s.http_addr;
  options.port = static_cast<uint16_t>(s.http_port);
  options.max_memory = static_cast<uint64_t>(s.max_memory);
  options.timeout_seconds = s.server_timeout;
  options.max_connections = static_cast<size_t>(FittingConnections(s, options.io_threads));
  options.read_header_timeout = std::chrono::seconds(s.read_header_timeout);
  options.idle_timeout = std::chrono::seconds(s.idle_timeout);
  options.write_timeout = std::chrono::seconds(s.write_timeout);
  options.max_connections_per_client = static_cast<size_t>(s.max_connections_per_client);
  options.served_target = log::AccessEnabled();
  options.tls = {s.tls_cert_file, s.tls_key_file, s.tls_client_ca_file};

  // ApiKeysFile: the keys (ApiToken's among them) and their re-reading.
  std::unique_ptr<http::KeyStore> keys;
  std::vector<app::Reader> reloads;
  if (!s.api_keys_file.empty()) {
    keys = std::make_unique<http::KeyStore>(s.api_token, s.api_keys_file);
    if (auto loaded = keys->Load(); !loaded) {
      log::Root().Crit("API keys", {{"err", loaded.error().message}});
      Exit(1);
    }
    reloads.push_back([store = keys.get()](bool forced) { store->Refresh(forced); });
  }
  options.rate_per_client = static_cast<uint32_t>(s.rate_limit_per_client);

  http::DispatchOptions dispatch_options = http::DispatchOptions::FromSettings(s);
  if (keys) {
    dispatch_options.keys = keys.get();
    dispatch_options.access.api_token.clear();  // one of the keys now
  }
  http::Dispatcher dispatcher(std::move(dispatch_options));
  http::Server server(dispatcher, options);

  // The services the actions use, alive as long as the server.
  http::Client client(http::ClientOptions{static_cast<size_t>(s.pool_connections), s.ca_file});
  rpc::NodeEndpoint node{client, s.jrpc_url, std::chrono::seconds(s.jrpc_timeout)};
  tasks::TaskStore tasks(client, s.etcd_url, server.Executor(0));
  tasks::TaskOwnership owners(tasks, std::chrono::seconds(s.task_lease_ttl), std::chrono::seconds(1));
  tasks::DetailStore details(tasks.etcd(), tasks.executor(), s.task_detail_prefix,
                             std::chrono::seconds(s.task_detail_retention));
  deploy::Deployer deployer(deploy::DeploySettings::From(s), owners, &details);
  controllers::TaskStreams task_streams(details);
  idempotency::Keeper once(tasks.etcd(), owners, node, std::chrono::seconds(s.idempotency_ttl));
  // One chain follower for every waiter and stream, on the first I/O thread.
  chain::Follower follower(node, server.Executor(0),
                           {.poll_interval = std::chrono::milliseconds(s.chain_poll_interval),
                            .max_waiters = static_cast<std::size_t>(s.max_tx_waiters),
                            .max_listeners = static_cast<size_t>(s.max_subscribers) + 3});
  controllers::Services services{node, tasks, owners, s, deployer, details, once, follower};
  services.task_streams = &task_streams;
  // The chain's event streams, all fed by one follower of the node.
  http::EventStreams event_streams(static_cast<size_t>(s.max_subscribers));
  // A subscriber waits for the follower's first poll as long as for a node call (10 s at most).
  const auto start_wait = std::chrono::milliseconds(s.chain_poll_interval) +
                          std::chrono::seconds(s.jrpc_timeout > 0 ? std::min<int64_t>(s.jrpc_timeout, 10) : 10);
  const controllers::ChainStreamOptions stream_options{
      .max_replay = s.max_event_replay, .queue = static_cast<size_t>(s.event_queue), .start_wait = start_wait};
  using StreamKind = controllers::ChainStreams::Kind;
  controllers::ChainStreams header_streams(StreamKind::Headers, follower, event_streams, stream_options);
  controllers::ChainStreams block_streams(StreamKind::Blocks, follower, event_streams, stream_options);
  controllers::ChainStreams detail_streams(StreamKind::BlocksWithDetail, follower, event_streams, stream_options);
  controllers::Services::Events events{header_streams, block_streams, detail_streams, event_streams};
  services.events = &events;
  for (const auto& route : routers::Routes()) {
    dispatcher.Add(route.methods, route.path, route.bind(services), route.scope);
  }
  // The stall watch's thread starts now; the deployment lanes make their
  // threads when work comes.
  deploy::StartStallWatch();

  // Lines the log could not write (its reader stalled or gone).
  metrics::Service().AddCollector([](std::string& out) {
    metrics::WriteHeader(out, "vgate_log_lines_dropped_total",
                         "Log lines dropped because standard output did not take them.", "counter");
    metrics::WriteSample(out, "vgate_log_lines_dropped_total", {}, {}, std::to_string(log::DroppedLines()));
  });

  // Every answer is counted, and written to the access log when it is on.
  const bool access_logs = log::AccessEnabled();
  server.OnServed([access_logs](const http::Served& a) {
    metrics::ObserveRequest(a.route, a.method, a.status, a.took);
    if (!a.key.empty()) metrics::ObserveKey(a.key, a.status);
    if (access_logs) log::Access(a.method, a.target, a.status, a.bytes, a.took, a.key);
  });

  // The admin listener (AdminAddr), with its own I/O thread.
  rpc::NodeEndpoint probe_node{client, s.jrpc_url, std::chrono::seconds(1)};
  http::Dispatcher admin_dispatcher(http::DispatchOptions{});
  std::unique_ptr<http::Server> admin;
  if (auto where = app::SplitHostPort(s.admin_addr)) {
    AddAdminRoutes(admin_dispatcher, probe_node, tasks);
    http::ServerOptions ao;
    ao.address = where->host;
    ao.port = where->port;
    ao.io_threads = 1;
    // The deadlines of the main listener: a silent or slow client of the
    // admin port is closed as soon as one of the main port would be.
    ao.read_header_timeout = options.read_header_timeout;
    ao.idle_timeout = options.idle_timeout;
    ao.write_timeout = options.write_timeout;
    // Idle connections are closed to make room for a probe, as on the main
    // listener. No share per address: probes and scrapers usually come from
    // one address (a local agent), and a share would lock them out with the
    // sockets of their own address.
    ao.max_connections = 64;
    ao.max_connections_per_client = ao.max_connections;
    ao.tls = {s.admin_tls_cert_file, s.admin_tls_key_file, {}};
    admin = std::make_unique<http::Server>(admin_dispatcher, ao);
    if (auto listening = admin->Listen(); !listening) {
      log::Root().Crit("admin listener", {{"err", listening.error().message}});
      Exit(1);
    }
    std::thread([&admin] { admin->Run(); }).detach();
  }

  if (auto listening = server.Listen(); !listening) {
    log::Root().Crit("ListenAndServe", {{"err", listening.error().message}});
    Exit(1);
  }
  log::Root().Info(std::string("http server Running on ") + (options.tls.enabled() ? "https://" : "http://") +
                   server.Address());
  // The TLS pairs are read again on SIGHUP, and when their files change.
  if (options.tls.enabled()) reloads.push_back([&server](bool forced) { server.ReloadTls(forced); });
  if (admin && !s.admin_tls_cert_file.empty()) reloads.push_back([&admin](bool forced) { admin->ReloadTls(forced); });
  app::StartReloadWatch(hangup, std::move(reloads), kReloadPoll);
  owners.Start();


  // The first stop signal lets the answers in flight finish; a second one
  // ends the process at once.
  std::thread([&server, &owners, stop_signals, grace = std::chrono::seconds(s.shutdown_timeout)] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    std::thread([stop_signals] {
      int again = 0;
      sigwait(&stop_signals, &again);
      _exit(128 + again);
    }).detach();
    server.Shutdown(grace);
    // This gateway's running tasks end with it: settled here, not left "process".
    owners.SettleOwnBlocking(std::chrono::seconds(5));
    server.Stop();
  }).detach();

  server.Run();
  // Background deployment work ends with the process, as it always has: no
  // waiting for its threads, and no destructors racing them.
#ifdef VG_PGO_GENERATE
  __gcov_dump();  // the training run's counts: _exit skips the handler that writes them
#endif
  Exit(0);
}
