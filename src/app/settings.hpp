#pragma once
// Process-wide settings. Written once during start-up, before the server
// accepts its first request; read without locking afterwards.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vg::app {

struct Settings {
  // framework settings
  std::string run_mode = "dev";
  std::string http_addr;  // empty: all interfaces
  int http_port = 8080;
  bool copy_request_body = false;
  int64_t max_memory = 64 << 20;
  bool auto_render = true;
  bool router_case_sensitive = true;
  int64_t server_timeout = 0;                  // seconds, 0 = none
  int64_t max_connections = 10000;             // MaxConnections: open client connections at most
  int64_t max_connections_per_client = 10000;  // MaxConnectionsPerClient: of one client address
  int64_t read_header_timeout = 10;            // ReadHeaderTimeout, seconds
  int64_t idle_timeout = 120;                  // IdleTimeout, seconds
  int64_t write_timeout = 60;                  // WriteTimeout: seconds an answer's write may make no progress
  int64_t shutdown_timeout = 10;               // ShutdownTimeout: seconds for answers in flight at a stop

  // the service's own settings
  std::string jrpc_url = "http://127.0.0.1:8801";     // vantrel_jrpcUrl (jrpcAddr)
  std::string local_file_path = "vantrel.tgz";        // LocalFilePath
  std::string etcd_url = "http://127.0.0.1:2379";     // EtcdURL
  int64_t jrpc_timeout = 60;                          // seconds, 0 = none (jrpcTimeout)
  std::string known_hosts_file = "conf/known_hosts";  // KnownHostsFile
  int64_t chain_check_passes = 20;                    // ChainCheckPasses
  int64_t chain_check_wait = 15;                      // ChainCheckWait, seconds
  std::string chain_check_process = "vantrel";        // ChainCheckProcess
  int64_t task_lease_ttl = 10;                        // TaskLeaseTTL: seconds of the lease that owns running tasks
  int64_t idempotency_ttl = 86400;                    // IdempotencyTTL: seconds a send's Idempotency-Key is kept
  int64_t task_detail_retention = 7 * 24 * 3600;      // TaskDetailRetention: seconds a detail record is kept
  std::string task_detail_prefix = "vgate-detail/";   // TaskDetailPrefix: etcd prefix of the detail records
  int64_t pool_connections = 256;                     // PoolConnections: to the node (and to etcd) per I/O thread
  std::string ca_file;                                // CAFile: trusted certificates for https; empty: the system's

  // operation
  std::string log_level = "debug";  // LogLevel: debug, info, warn or error
  bool access_logs = false;         // AccessLogs: one line per answered request
  std::string admin_addr;           // AdminAddr: host:port of /metrics, /healthz, /readyz; empty = off

  // TLS (PEM files; read again on SIGHUP and when they change)
  std::string tls_cert_file;        // TLSCertFile: HTTPS on HTTPPort with TLSKeyFile; empty = plain HTTP
  std::string tls_key_file;         // TLSKeyFile
  std::string tls_client_ca_file;   // TLSClientCAFile: client certificates required, verified against it
  std::string admin_tls_cert_file;  // AdminTLSCertFile: HTTPS on AdminAddr with AdminTLSKeyFile
  std::string admin_tls_key_file;   // AdminTLSKeyFile

  // bounds on what one request may make the service build or do
  int64_t max_form_fields = 10000;           // MaxFormFields: fields of one form body
  int64_t max_bodies_in_flight = 256 << 20;  // MaxBodiesInFlight: bytes of bodies held by all requests, 0 = no bound
  int64_t max_deploy_servers = 256;          // MaxDeployServers: entries of one serverList
  int64_t deploy_ops_per_request = 8;        // DeployOpsPerRequest: remote operations of one request at once
  int64_t deploy_lines_per_request = 2000;   // DeployLinesPerRequest: output lines of one deployment procedure
  std::string deploy_allowed_hosts;          // DeployAllowedHosts: addresses, CIDR ranges, host names; empty = any
  int64_t remote_stall_timeout = 60;         // RemoteStallTimeout: seconds a remote step may move no byte
  int64_t max_subscribers = 10000;           // MaxSubscribers: event stream subscribers at once; past it 429
  int64_t max_event_replay = 10000;          // MaxEventReplay: heights a stream replays on a resume at most
  int64_t event_queue = 64;                  // EventQueue: events waiting for one subscriber's socket at most

  // cross-site requests and access control
  std::string allowed_origins;        // AllowedOrigins: origins besides the request's own that may send changes
  std::string allowed_hosts;          // AllowedHosts: Host names answered besides IP literals; empty: any Host
  std::string api_token;              // ApiToken: when set, /v1 needs "Authorization: Bearer <token>"; never logged
  std::string api_keys_file;          // ApiKeysFile: keys with scopes and limits (http/api_keys.hpp); empty: none
  int64_t rate_limit_per_client = 0;  // RateLimitPerClient: requests a second of one client address; 0 = off

  // following the chain: waiting for transactions and the event streams
  int64_t chain_poll_interval = 1000;  // ChainPollInterval: milliseconds between last-header polls while someone follows
  int64_t max_tx_wait = 60;            // MaxTxWait: largest waitSeconds
  int64_t max_tx_waiters = 10000;      // MaxTxWaiters: requests waiting at once; past it 429
};

// Read-only view used everywhere after start-up.
const Settings& settings();
// The keys the last ApplyConfig read (as the code spells them): what a file may hold.
std::span<const std::string> KnownConfigKeys();
// Start-up (and tests) only.
Settings& mutable_settings();

// The configuration file's value of `key` (any letter case): the section of the
// current run mode when non-empty there, else the default section; empty when
// absent or when there is no file. ${VAR} references are expanded.
std::string ConfigString(std::string_view key);

}  // namespace vg::app
