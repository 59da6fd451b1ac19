#include "app/settings.hpp"

#include <cstdlib>
#include <algorithm>
#include <optional>
#include <vector>

#include "app/config.hpp"
#include "app/log.hpp"
#include "app/strings.hpp"

namespace vg::app {
namespace {

Settings g_settings;
std::optional<Config> g_config;  // written once at start-up, read-only afterwards
// Every key ApplyConfig looked up, as the code spells it: the keys a file may
// hold (app.conf's appname is read by nobody, and known all the same).
std::vector<std::string> g_known_keys{"appname"};

void Known(std::string_view key) {
  if (std::ranges::find(g_known_keys, key) == g_known_keys.end()) g_known_keys.emplace_back(key);
}

// Framework settings are read before the file's run mode is known, so they come
// from the built-in run mode's section "dev" first, then the default section.
constexpr std::string_view kFrameworkSection = "dev";

[[nodiscard]] Error BadValue(std::string_view key, std::string_view value, std::string_view want) {
  return Error{"app.conf: " + std::string(key) + " = \"" + std::string(value) + "\" is not " + std::string(want)};
}

// An empty value succeeds and leaves `out` alone, which is how the defaults in Settings survive a
// missing key. The final cast is unchecked, so min and max must fit the type of `out`: HTTPPort
// goes into an int and is held to 0..65535.
[[nodiscard]] Result<void> ReadInt(std::string_view key, const std::string& v, int64_t min, int64_t max, auto& out) {
  if (v.empty()) return {};
  auto n = ParseInteger(v, min, max);
  if (!n) return std::unexpected(BadValue(key, v, "a whole number in range"));
  out = static_cast<std::remove_reference_t<decltype(out)>>(*n);
  return {};
}

// ParseBool knows only its fixed spellings, while the four words added here match in any letter
// case: "YeS" is accepted, "tRUE" is not.
[[nodiscard]] Result<void> ReadBool(std::string_view key, const std::string& v, bool& out) {
  if (v.empty()) return {};
  auto b = ParseBool(v);
  if (!b) {
    if (EqualsNoCase(v, "yes") || EqualsNoCase(v, "on")) b = true;
    else if (EqualsNoCase(v, "no") || EqualsNoCase(v, "off")) b = false;
    else return std::unexpected(BadValue(key, v, "true or false"));
  }
  out = *b;
  return {};
}

}  // namespace

const Settings& settings() { return g_settings; }
std::span<const std::string> KnownConfigKeys() { return g_known_keys; }
const std::optional<Config>& LoadedConfig() { return g_config; }
Settings& mutable_settings() { return g_settings; }

// Uses the run mode in force, including one taken from the environment. Until ApplyConfig has
// succeeded once, the answer is empty for every key.
std::string ConfigString(std::string_view key) {
  if (!g_config) return {};
  return g_config->Lookup(g_settings.run_mode, key);
}

Result<void> ApplyConfig(const Config& config) {
  Settings s;  // built-in defaults
  auto fw = [&](std::string_view key) {
    Known(key);
    return config.Lookup(kFrameworkSection, key);
  };

  if (std::string v = fw("RunMode"); !v.empty()) s.run_mode = v;
  s.http_addr = fw("HTTPAddr");
  Result<void> r;
  if (r = ReadInt("HTTPPort", fw("HTTPPort"), 0, 65535, s.http_port); !r) return r;
  if (r = ReadBool("CopyRequestBody", fw("CopyRequestBody"), s.copy_request_body); !r) return r;
  if (r = ReadInt("MaxMemory", fw("MaxMemory"), 1, INT64_MAX, s.max_memory); !r) return r;
  if (r = ReadBool("AutoRender", fw("AutoRender"), s.auto_render); !r) return r;
  if (r = ReadBool("RouterCaseSensitive", fw("RouterCaseSensitive"), s.router_case_sensitive); !r) return r;
  if (r = ReadInt("ServerTimeOut", fw("ServerTimeOut"), 0, 365LL * 24 * 3600, s.server_timeout); !r) return r;

  if (const char* env = std::getenv("VGATE_RUNMODE"); env && *env) s.run_mode = env;

  // The service's own keys: the run mode's section first; empty keeps the default.
  auto own = [&](std::string_view key) {
    Known(key);
    return config.Lookup(s.run_mode, key);
  };
  auto text = [&](std::string_view key, std::string& out) {
    if (std::string v = own(key); !v.empty()) out = std::move(v);
  };
  text("jrpcAddr", s.jrpc_url);
  text("LocalFilePath", s.local_file_path);
  text("EtcdURL", s.etcd_url);
  text("KnownHostsFile", s.known_hosts_file);
  text("ChainCheckProcess", s.chain_check_process);
  if (r = ReadInt("jrpcTimeout", own("jrpcTimeout"), 0, 365LL * 24 * 3600, s.jrpc_timeout); !r) return r;
  if (r = ReadInt("ChainCheckPasses", own("ChainCheckPasses"), 1, 1000000, s.chain_check_passes); !r) return r;
  if (r = ReadInt("ChainCheckWait", own("ChainCheckWait"), 0, 365LL * 24 * 3600, s.chain_check_wait); !r) return r;
  if (r = ReadInt("MaxConnections", own("MaxConnections"), 1, 10000000, s.max_connections); !r) return r;
  if (r = ReadInt("ReadHeaderTimeout", own("ReadHeaderTimeout"), 1, 3600, s.read_header_timeout); !r) return r;
  if (r = ReadInt("IdleTimeout", own("IdleTimeout"), 1, 365LL * 24 * 3600, s.idle_timeout); !r) return r;
  if (r = ReadInt("WriteTimeout", own("WriteTimeout"), 1, 365LL * 24 * 3600, s.write_timeout); !r) return r;
  if (r = ReadInt("MaxConnectionsPerClient", own("MaxConnectionsPerClient"), 1, 10000000, s.max_connections_per_client);
      !r)
    return r;
  if (r = ReadInt("ShutdownTimeout", own("ShutdownTimeout"), 0, 3600, s.shutdown_timeout); !r) return r;
  if (r = ReadInt("TaskLeaseTTL", own("TaskLeaseTTL"), 2, 3600, s.task_lease_ttl); !r) return r;
  if (r = ReadInt("IdempotencyTTL", own("IdempotencyTTL"), 1, 365LL * 24 * 3600, s.idempotency_ttl); !r) return r;
  if (r = ReadInt("TaskDetailRetention", own("TaskDetailRetention"), 60, 366LL * 24 * 3600, s.task_detail_retention);
      !r)
    return r;
  text("TaskDetailPrefix", s.task_detail_prefix);
  // The root keys are the task records': detail records go below a folder
  // of their own, and a key written empty is a mistake, not the default.
  const bool prefix_written = config.Has(s.run_mode, "TaskDetailPrefix") || config.Has("default", "TaskDetailPrefix");
  if (prefix_written && own("TaskDetailPrefix").empty())
    return Fail(
        "app.conf: TaskDetailPrefix is empty; detail records need a prefix of their own, such as vgate-detail/");
  if (s.task_detail_prefix.empty() || !s.task_detail_prefix.ends_with('/'))
    return std::unexpected(BadValue("TaskDetailPrefix", s.task_detail_prefix, "a prefix ending in \"/\""));
  if (r = ReadInt("PoolConnections", own("PoolConnections"), 1, 100000, s.pool_connections); !r) return r;
  text("CAFile", s.ca_file);

  text("LogLevel", s.log_level);
  auto level = log::ParseLevel(s.log_level);
  if (!level) return std::unexpected(BadValue("LogLevel", s.log_level, "debug, info, warn or error"));
  if (r = ReadBool("AccessLogs", own("AccessLogs"), s.access_logs); !r) return r;
  text("AdminAddr", s.admin_addr);
  if (!s.admin_addr.empty() && !SplitHostPort(s.admin_addr))
    return std::unexpected(BadValue("AdminAddr", s.admin_addr, "host:port"));
  text("TLSCertFile", s.tls_cert_file);
  text("TLSKeyFile", s.tls_key_file);
  text("TLSClientCAFile", s.tls_client_ca_file);
  text("AdminTLSCertFile", s.admin_tls_cert_file);
  text("AdminTLSKeyFile", s.admin_tls_key_file);
  if (s.tls_cert_file.empty() != s.tls_key_file.empty())
    return Fail("app.conf: TLSCertFile and TLSKeyFile go together");
  if (!s.tls_client_ca_file.empty() && s.tls_cert_file.empty())
    return Fail("app.conf: TLSClientCAFile needs TLSCertFile and TLSKeyFile");
  if (s.admin_tls_cert_file.empty() != s.admin_tls_key_file.empty())
    return Fail("app.conf: AdminTLSCertFile and AdminTLSKeyFile go together");
  if (r = ReadInt("MaxFormFields", own("MaxFormFields"), 1, INT32_MAX, s.max_form_fields); !r) return r;
  if (r = ReadInt("MaxBodiesInFlight", own("MaxBodiesInFlight"), 0, INT64_MAX, s.max_bodies_in_flight); !r) return r;
  if (r = ReadInt("MaxDeployServers", own("MaxDeployServers"), 1, 100000, s.max_deploy_servers); !r) return r;
  if (r = ReadInt("DeployOpsPerRequest", own("DeployOpsPerRequest"), 1, 64, s.deploy_ops_per_request); !r) return r;
  if (r = ReadInt("DeployLinesPerRequest", own("DeployLinesPerRequest"), 1, INT32_MAX, s.deploy_lines_per_request); !r)
    return r;
  text("DeployAllowedHosts", s.deploy_allowed_hosts);
  if (r = ReadInt("RemoteStallTimeout", own("RemoteStallTimeout"), 1, 86400, s.remote_stall_timeout); !r) return r;
  if (r = ReadInt("MaxSubscribers", own("MaxSubscribers"), 0, 10000000, s.max_subscribers); !r) return r;
  if (r = ReadInt("MaxEventReplay", own("MaxEventReplay"), 0, 10000000, s.max_event_replay); !r) return r;
  if (r = ReadInt("EventQueue", own("EventQueue"), 1, 100000, s.event_queue); !r) return r;
  text("AllowedOrigins", s.allowed_origins);
  text("ApiToken", s.api_token);
  text("ApiKeysFile", s.api_keys_file);
  if (r = ReadInt("RateLimitPerClient", own("RateLimitPerClient"), 0, 1000000, s.rate_limit_per_client); !r) return r;
  text("AllowedHosts", s.allowed_hosts);
  if (r = ReadInt("ChainPollInterval", own("ChainPollInterval"), 10, 3600000, s.chain_poll_interval); !r) return r;
  if (r = ReadInt("MaxTxWait", own("MaxTxWait"), 0, 86400, s.max_tx_wait); !r) return r;
  if (r = ReadInt("MaxTxWaiters", own("MaxTxWaiters"), 1, 10000000, s.max_tx_waiters); !r) return r;

  g_settings = std::move(s);
  g_config = config;
  log::SetLevel(*level);
  return {};
}

// A missing file is not an error: an empty Config takes the same path, so VGATE_RUNMODE still
// applies. A file that is found but cannot be loaded stops with its error.
Result<void> LoadSettings() {
  auto file = LocateConfig();
  if (file.empty()) return ApplyConfig(Config{});
  auto config = Config::Load(file);
  if (!config) return std::unexpected(config.error());
  return ApplyConfig(*config);
}

}  // namespace vg::app
