#include "deploy/probe_session.hpp"

#include <fcntl.h>
#include <libssh/libssh.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "base/quoted.hpp"
#include "deploy/stall.hpp"

namespace vg::deploy {
namespace {

using Clock = std::chrono::steady_clock;

std::string Target(const Login& login) {
  return std::string(vg::Quoted(login.host)) + ":" + std::to_string(login.port);
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// A non-blocking connect to one address, waited for up to `limit`.
Result<void> ConnectOnce(const addrinfo& a, std::chrono::milliseconds limit) {
  Fd s{::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol)};
  if (s.fd < 0) return Fail(std::strerror(errno));
  if (::connect(s.fd, a.ai_addr, a.ai_addrlen) == 0) return {};
  if (errno != EINPROGRESS) return Fail(std::strerror(errno));
  pollfd p{s.fd, POLLOUT, 0};
  int n;
  do {
    n = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(limit.count(), 1)));
  } while (n < 0 && errno == EINTR);
  if (n == 0) return Fail("no answer within " + std::to_string(limit.count()) + " ms");
  if (n < 0) return Fail(std::strerror(errno));
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return Fail(std::strerror(errno));
  if (err != 0) return Fail(std::strerror(err));
  return {};
}

struct SessionBox {
  ssh_session s = nullptr;
  ssh_channel ch = nullptr;
  std::unique_ptr<StallWatch> watch;
  SessionBox() = default;
  SessionBox(const SessionBox&) = delete;
  SessionBox& operator=(const SessionBox&) = delete;
  ~SessionBox() {
    if (ch) {
      ssh_channel_close(ch);
      ssh_channel_free(ch);
    }
    watch.reset();  // before the descriptor is closed
    if (s) {
      ssh_disconnect(s);
      ssh_free(s);
    }
  }
};

std::string SshError(const SessionBox& box, std::string_view fallback) {
  if (box.watch && box.watch->stalled()) return "the server stopped answering";
  const char* e = box.s ? ssh_get_error(box.s) : nullptr;
  if (e && *e) return e;
  return std::string(fallback);
}

HostKeyState Judge(ssh_known_hosts_e state) {
  switch (state) {
    case SSH_KNOWN_HOSTS_OK: return HostKeyState::Trusted;
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER: return HostKeyState::Changed;
    default: return HostKeyState::Unknown;  // no entry, no file, or no key to judge
  }
}

// Runs `cmd` on the open channel: its standard output (bounded), or why not.
Result<std::string> RunBounded(SessionBox& box, const std::string& cmd, std::chrono::milliseconds limit) {
  if (ssh_channel_request_exec(box.ch, cmd.c_str()) != SSH_OK) {
    return Fail("the check command could not start: " + SshError(box, "the server refused it"));
  }
  const auto deadline = Clock::now() + limit;
  std::string out;
  std::vector<char> buf(16384);
  for (;;) {
    if (Clock::now() > deadline) {
      return Fail("the check command did not end within " + std::to_string(limit.count() / 1000) + " s");
    }
    int n = ssh_channel_read_timeout(box.ch, buf.data(), static_cast<uint32_t>(buf.size()), 0, 200);
    if (n == SSH_ERROR) return Fail("the connection broke during the check: " + SshError(box, "read failed"));
    if (n > 0) out.append(buf.data(), std::min(static_cast<size_t>(n), kMaxLookOutput - out.size()));
    while (ssh_channel_poll(box.ch, 1) > 0) {  // standard error is drained, not kept
      if (ssh_channel_read_nonblocking(box.ch, buf.data(), static_cast<uint32_t>(buf.size()), 1) <= 0) break;
    }
    if (n <= 0 && (ssh_channel_is_eof(box.ch) || !ssh_channel_is_open(box.ch))) {
      if (ssh_channel_poll(box.ch, 0) > 0) continue;
      break;
    }
  }
  int status = ssh_channel_get_exit_status(box.ch);
  if (status != 0) return Fail("the check command failed (exit status " + std::to_string(status) + ")");
  return out;
}

}  // namespace

std::string_view HostKeyText(HostKeyState state) {
  switch (state) {
    case HostKeyState::Trusted: return "trusted";
    case HostKeyState::Unknown: return "unknown";
    case HostKeyState::Changed: return "changed";
    case HostKeyState::NotSeen: break;
  }
  return "";
}

Result<void> TcpReach(const std::string& host, int64_t port, std::chrono::milliseconds limit) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  std::string h = host;
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(h.c_str(), service.c_str(), &hints, &found); rc != 0) {
    return Fail(std::string("the host name does not resolve: ") + gai_strerror(rc));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> hold(found, ::freeaddrinfo);
  const auto deadline = Clock::now() + limit;
  std::string why = "no address";
  for (const addrinfo* a = found; a; a = a->ai_next) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    auto r = ConnectOnce(*a, left);
    if (r) return {};
    why = r.error().message;
  }
  return Fail(std::move(why));
}

Look LookAt(const Login& login, const std::string& cmd, const LookLimits& limits) {
  static const RemoteSettings kDefaults;
  const RemoteSettings& cfg = login.remote ? *login.remote : kDefaults;
  Look look;
  if (auto r = TcpReach(login.host, login.port, limits.connect); !r) {
    look.error = "cannot connect to " + Target(login) + ": " + r.error().message;
    return look;
  }
  look.reachable = true;

  SessionBox box;
  box.s = ssh_new();
  if (!box.s) {
    look.error = "cannot create an SSH session";
    return look;
  }
  const std::string host(login.host), user(login.user);
  unsigned int port = static_cast<unsigned int>(login.port);
  long timeout = static_cast<long>(std::max<int64_t>(1, (limits.connect.count() + 999) / 1000));
  int nodelay = 1;
  bool process_config = false;
  int yes = 1, no = 0;
  // The options of every deployment connection: the same trusted-hosts file
  // and nothing else judges the key, and only a password is offered.
  if (ssh_options_set(box.s, SSH_OPTIONS_HOST, host.c_str()) < 0 ||
      ssh_options_set(box.s, SSH_OPTIONS_PORT, &port) < 0 ||
      ssh_options_set(box.s, SSH_OPTIONS_USER, user.c_str()) < 0 ||
      ssh_options_set(box.s, SSH_OPTIONS_TIMEOUT, &timeout) < 0 ||
      ssh_options_set(box.s, SSH_OPTIONS_NODELAY, &nodelay) < 0 ||
      ssh_options_set(box.s, SSH_OPTIONS_PROCESS_CONFIG, &process_config) < 0 ||
      ssh_options_set(box.s, SSH_OPTIONS_KNOWNHOSTS, cfg.known_hosts_file.c_str()) < 0 ||
      ssh_options_set(box.s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") < 0 ||
      ssh_options_set(box.s, SSH_OPTIONS_PASSWORD_AUTH, &yes) < 0 ||
      ssh_options_set(box.s, SSH_OPTIONS_PUBKEY_AUTH, &no) < 0 ||
      ssh_options_set(box.s, SSH_OPTIONS_KBDINT_AUTH, &no) < 0 ||
      ssh_options_set(box.s, SSH_OPTIONS_GSSAPI_AUTH, &no) < 0) {
    look.error = "cannot set the SSH options: " + SshError(box, "refused");
    return look;
  }
  if (ssh_connect(box.s) != SSH_OK) {
    look.error = "the SSH handshake with " + Target(login) + " failed: " + SshError(box, "connection failed");
    return look;
  }
  box.watch = std::make_unique<StallWatch>(ssh_get_fd(box.s), limits.stall);
  look.host_key = Judge(ssh_session_is_known_server(box.s));
  switch (look.host_key) {
    case HostKeyState::Trusted: break;
    case HostKeyState::Changed:
      look.error = "the host key of " + Target(login) + " differs from the one in the trusted hosts file";
      return look;
    default:
      look.error = "the host key of " + Target(login) + " is not in the trusted hosts file (KnownHostsFile)";
      return look;
  }
  const std::string password(login.password);
  const int auth = ssh_userauth_password(box.s, nullptr, password.c_str());
  if (auth == SSH_AUTH_DENIED || auth == SSH_AUTH_PARTIAL) {
    look.error = "authentication refused for user " + std::string(vg::Quoted(login.user));
    return look;
  }
  if (auth != SSH_AUTH_SUCCESS) {
    look.error = "the login could not be completed: " + SshError(box, "the connection broke");
    return look;
  }
  look.login = true;
  box.ch = ssh_channel_new(box.s);
  if (!box.ch || ssh_channel_open_session(box.ch) != SSH_OK) {
    look.error = "cannot open a session channel: " + SshError(box, "refused");
    return look;
  }
  auto out = RunBounded(box, cmd, limits.command);
  if (!out) {
    look.error = out.error().message;
    return look;
  }
  look.output = *std::move(out);
  return look;
}

}  // namespace vg::deploy
