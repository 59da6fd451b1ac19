#include "deploy/remote.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>  // ssh_send_keepalive, which clients use too
#include <libssh/sftp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "app/log.hpp"
#include "base/quoted.hpp"
#include "deploy/commands.hpp"
#include "deploy/deploy_log.hpp"
#include "deploy/output.hpp"
#include "deploy/remote_path.hpp"
#include "deploy/stall.hpp"
#include "deploy/targets.hpp"

namespace vg::deploy {

namespace {

const log::Logger& clog() { return CommonLog(); }

// Session whose destructor disconnects and frees it. Once connected its
// socket is watched: every later step (authentication, channel, command,
// transfer, and the closing of files and channels) fails as "stalled" when
// the socket moves no byte for RemoteStallTimeout.
struct Session {
  ssh_session s = nullptr;
  std::unique_ptr<StallWatch> watch;
  int64_t stall_seconds = 0;  // RemoteStallTimeout of this connection
  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  bool stalled() const { return watch && watch->stalled(); }
  ~Session() {
    watch.reset();  // before the descriptor is closed
    if (s) {
      ssh_disconnect(s);
      ssh_free(s);
    }
  }
};

// Takes libssh's own message when there is one. The message belongs to the session, so it is
// copied out before the session can be freed.
std::string SessionError(ssh_session s, std::string_view fallback) {
  const char* e = s ? ssh_get_error(s) : nullptr;
  if (e && *e) return e;
  return std::string(fallback);
}

// The reason of a failed step: "stalled" when the watch cut the socket, else
// what libssh says.
std::string SessionError(const Session& sess, std::string_view fallback) {
  if (sess.stalled()) return StalledReason(sess.stall_seconds);
  return SessionError(sess.s, fallback);
}

std::string_view KnownHostsText(ssh_known_hosts_e state) {
  switch (state) {
    case SSH_KNOWN_HOSTS_CHANGED: return "the host key differs from the trusted key";
    case SSH_KNOWN_HOSTS_OTHER: return "the host offered a key of another type than the trusted one";
    case SSH_KNOWN_HOSTS_UNKNOWN: return "the host is not in the trusted hosts file";
    case SSH_KNOWN_HOSTS_NOT_FOUND: return "the trusted hosts file cannot be read";
    default: return "the host key cannot be checked";
  }
}

// Connects, checks the host key and authenticates with the password. The
// password goes out only after the host key matched a trusted entry.
[[nodiscard]] Result<std::unique_ptr<Session>> Connect(const Login& login) {
  static const RemoteSettings kDefaults;
  const RemoteSettings& cfg = login.remote ? *login.remote : kDefaults;
  const std::string_view user = login.user, password = login.password, host = login.host;
  const int64_t port = login.port;
  if (port < 1 || port > 65535) return Fail(std::string("dial tcp: invalid port ") + std::to_string(port));
  if (auto ok = CheckTarget(host, port, cfg.allowed_hosts); !ok) return std::unexpected(ok.error());
  auto sess = std::make_unique<Session>();
  sess->s = ssh_new();
  if (!sess->s) return Fail("ssh: cannot create a session");
  ssh_session s = sess->s;

  const std::string host_s(host), user_s(user);
  const std::string& known_hosts = cfg.known_hosts_file;
  unsigned int port_u = static_cast<unsigned int>(port);
  // Seconds to connect and for the handshake; a RemoteStallTimeout below it
  // is a tighter bound on a handshake that moves nothing.
  const int64_t stall = cfg.stall_timeout;
  sess->stall_seconds = stall;
  long timeout = static_cast<long>(std::min<int64_t>(30, stall));
  int nodelay = 1;  // without it SFTP uploads crawl
  bool process_config = false;
  int yes = 1, no = 0;
  // Host first: a "user@" in it must not win over the user given.
  if (ssh_options_set(s, SSH_OPTIONS_HOST, host_s.c_str()) < 0 || ssh_options_set(s, SSH_OPTIONS_PORT, &port_u) < 0 ||
      ssh_options_set(s, SSH_OPTIONS_USER, user_s.c_str()) < 0 ||
      ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout) < 0 || ssh_options_set(s, SSH_OPTIONS_NODELAY, &nodelay) < 0 ||
      ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &process_config) < 0 ||
      ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, known_hosts.c_str()) < 0 ||
      ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") < 0 ||
      ssh_options_set(s, SSH_OPTIONS_PASSWORD_AUTH, &yes) < 0 || ssh_options_set(s, SSH_OPTIONS_PUBKEY_AUTH, &no) < 0 ||
      ssh_options_set(s, SSH_OPTIONS_KBDINT_AUTH, &no) < 0 || ssh_options_set(s, SSH_OPTIONS_GSSAPI_AUTH, &no) < 0) {
    return Fail("ssh: " + SessionError(s, "cannot set the connection options"));
  }
  const auto began = std::chrono::steady_clock::now();
  if (ssh_connect(s) != SSH_OK) {
    std::string why = SessionError(s, "connection failed");
    if (stall < 30 && std::chrono::steady_clock::now() - began >= std::chrono::seconds(stall))
      why = StalledReason(stall);
    return Fail(std::string("ssh: dial ") + std::string(vg::Quoted(host)) + ":" + std::to_string(port) + ": " + why);
  }
  sess->watch = std::make_unique<StallWatch>(ssh_get_fd(s), std::chrono::seconds(stall));
  ssh_known_hosts_e state = ssh_session_is_known_server(s);
  if (state != SSH_KNOWN_HOSTS_OK) {
    return Fail(std::string("ssh: handshake failed: host key verification failed for ") +
                std::string(vg::Quoted(host)) + ":" + std::to_string(port) + ": " + std::string(KnownHostsText(state)));
  }
  const std::string password_s(password);
  int rc = ssh_userauth_password(s, nullptr, password_s.c_str());
  if (rc != SSH_AUTH_SUCCESS) {
    return Fail("ssh: handshake failed: unable to authenticate with password: " + SessionError(*sess, "access denied"));
  }
  return sess;
}

}  // namespace

// A session channel owning its connection.
class SshChannel {
 public:
  std::unique_ptr<Session> session;
  ssh_channel channel = nullptr;
  ~SshChannel() {
    // The destructor body runs before the members are destroyed, so the channel is freed while its
    // session is still alive. Freeing the session first would leave the channel pointer dangling.
    if (channel) {
      ssh_channel_close(channel);
      ssh_channel_free(channel);
    }
  }
};

class SftpClient {
 public:
  std::unique_ptr<Session> session;
  sftp_session sftp = nullptr;
  ~SftpClient() {
    // As with SshChannel, the SFTP state goes before the connection it uses.
    if (sftp) sftp_free(sftp);
  }
};

Login LoginOf(const Server& server, RemoteSettingsPtr remote) {
  return Login{server.UserName, server.PassWord, server.HostIp, server.Port, std::move(remote)};
}

CmdInfo CommandFor(const Server& server, std::string cmd, const RemoteSettingsPtr& remote) {
  return CmdInfo{LoginOf(server, remote), std::move(cmd), server.RemoteDir};
}

ScpInfo CopyFor(const Server& server, std::string local_file, const RemoteSettingsPtr& remote) {
  return ScpInfo{LoginOf(server, remote), std::move(local_file), server.RemoteDir};
}

// Defined where both classes are complete, so that delete runs their destructors.
void SshChannelDeleter::operator()(SshChannel* c) const { delete c; }
void SftpClientDeleter::operator()(SftpClient* c) const { delete c; }

Result<SshChannelPtr> sshconnect(const Login& login) {
  auto sess = Connect(login);
  if (!sess) return std::unexpected(sess.error());
  SshChannelPtr ch(new SshChannel);
  ch->session = std::move(*sess);
  ssh_session s = ch->session->s;
  ch->channel = ssh_channel_new(s);
  if (!ch->channel) return Fail("ssh: " + SessionError(*ch->session, "cannot create a channel"));
  if (ssh_channel_open_session(ch->channel) != SSH_OK) {
    return Fail("ssh: " + SessionError(*ch->session, "cannot open a session channel"));
  }
  return ch;
}

Result<SftpClientPtr> sftpconnect(const Login& login) {
  auto sess = Connect(login);
  if (!sess) return std::unexpected(sess.error());
  SftpClientPtr client(new SftpClient);
  client->session = std::move(*sess);
  ssh_session s = client->session->s;
  client->sftp = sftp_new(s);
  if (!client->sftp) return Fail("sftp: " + SessionError(*client->session, "cannot start the sftp subsystem"));
  if (sftp_init(client->sftp) != SSH_OK) {
    return Fail("sftp: " + SessionError(*client->session, "cannot start the sftp subsystem"));
  }
  return client;
}

namespace {

struct ExitInfo {
  std::string signal;
};

// libssh calls this while RunOnChannel reads, if the remote process was killed by a signal. A
// missing name is stored as "?", so that the text is not empty and the signal still shows in the
// result.
void OnExitSignal(ssh_session, ssh_channel, const char* signal, int, const char*, const char*, void* userdata) {
  static_cast<ExitInfo*>(userdata)->signal = signal ? signal : "?";
}

struct Output {
  std::string text;
  bool truncated = false;
};

// Runs `cmd` on the open channel and waits for its end, collecting standard
// output (bounded) and discarding standard error.
[[nodiscard]] Result<void> RunOnChannel(SshChannel& ch, const std::string& cmd, Output& out) {
  const Session& s = *ch.session;
  ExitInfo exit_info;
  ssh_channel_callbacks_struct callbacks{};
  callbacks.userdata = &exit_info;
  callbacks.channel_exit_signal_function = OnExitSignal;
  // Sets the structure's size field, by which libssh tells which callbacks it holds; needed before
  // the structure is added.
  ssh_callbacks_init(&callbacks);
  ssh_add_channel_callbacks(ch.channel, &callbacks);
  // The callbacks live on this frame: take them off on every way out.
  struct Unhook {
    ssh_channel c;
    ssh_channel_callbacks cb;
    // Declared after callbacks and exit_info, so it runs before they go away and libssh keeps no
    // pointer into a dead frame.
    ~Unhook() { ssh_remove_channel_callbacks(c, cb); }
  } unhook{ch.channel, &callbacks};

  if (ssh_channel_request_exec(ch.channel, cmd.c_str()) != SSH_OK) {
    return Fail("ssh: " + SessionError(s, "cannot start the command"));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kCommandDeadlineSeconds);
  // A command may print nothing for a while: a keepalive that a live server
  // answers keeps the connection moving, and only a dead one stalls.
  const auto keepalive_every = std::max<std::chrono::milliseconds>(std::chrono::seconds(s.stall_seconds) / 3,
                                                                   std::chrono::seconds(1));
  auto next_keepalive = std::chrono::steady_clock::now() + keepalive_every;
  std::vector<char> buf(16384);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now > deadline) {
      return Fail(std::string("remote command did not end within ") + std::to_string(kCommandDeadlineSeconds) + " s");
    }
    if (now >= next_keepalive) {
      (void)ssh_send_keepalive(s.s);  // a failure shows in the next read
      next_keepalive = now + keepalive_every;
    }
    int n = ssh_channel_read_timeout(ch.channel, buf.data(), static_cast<uint32_t>(buf.size()), 0, 1000);
    if (n == SSH_ERROR) return Fail("ssh: " + SessionError(s, "the channel broke"));
    if (n > 0) {
      size_t room = kMaxCommandOutput - out.text.size();
      if (static_cast<size_t>(n) > room) out.truncated = true;
      out.text.append(buf.data(), std::min(room, static_cast<size_t>(n)));
    }
    // Standard error is not collected, but drained so the command never
    // stalls on a full window.
    while (ssh_channel_poll(ch.channel, 1) > 0) {
      if (ssh_channel_read_nonblocking(ch.channel, buf.data(), static_cast<uint32_t>(buf.size()), 1) <= 0) break;
    }
    if (n <= 0 && (ssh_channel_is_eof(ch.channel) || !ssh_channel_is_open(ch.channel))) {
      if (ssh_channel_poll(ch.channel, 0) > 0) continue;  // data still buffered
      break;
    }
  }
  if (s.stalled()) return Fail("ssh: " + StalledReason(s.stall_seconds));
  int status = ssh_channel_get_exit_status(ch.channel);
  if (status == 0) return {};
  if (status > 0) return Fail(std::string("Process exited with status ") + std::to_string(status));
  if (!exit_info.signal.empty()) return Fail("Process exited with signal " + exit_info.signal);
  return Fail("wait: remote command exited without exit status or exit signal");
}

std::string ShownOutput(const Output& out) { return out.truncated ? out.text + "...(output cut)" : out.text; }

}  // namespace

Result<void> RemoteExec(const CmdInfo& info) {
  HostScope host(info.login.host, info.login.port);
  auto ch = sshconnect(info.login);
  if (!ch) {
    LogLine(clog(), log::Level::Error, std::string("start ssh connect err:") + ch.error().message);
    return std::unexpected(ch.error());
  }
  if (info.report) info.report->connected = true;
  Output out;
  auto run = RunOnChannel(**ch, info.cmd, out);
  std::string shown = ShownOutput(out);
  if (info.report) info.report->output = shown;
  LogLine(clog(), log::Level::Debug, std::string("remote exec cmd return info:") + shown);
  // Printed lines: the operands separated by one blank.
  PrintLine("remote exec cmd return info: " + shown);
  if (!run) {
    LogLine(clog(), log::Level::Error, std::string("exec output err:") + run.error().message);
    return run;
  }
  return {};
}

Result<bool> RemoteViewProcIsExist(std::string_view name, const Login& login, std::string_view remote_dir) {
  HostScope host(login.host, login.port);
  auto ch = sshconnect(login);
  if (!ch) return std::unexpected(ch.error());
  Output out;
  auto run = RunOnChannel(**ch, RunningCheckCommand(name, remote_dir), out);
  PrintLine(ShownOutput(out));
  if (!run) return std::unexpected(run.error());
  if (out.truncated) return Fail("process check: output longer than " + std::to_string(kMaxCommandOutput) + " bytes");
  auto pids = ParseRunningCheck(out.text);
  if (!pids) return std::unexpected(pids.error());
  return !pids->empty();
}

namespace {

struct LocalFile {
  int fd = -1;
  ~LocalFile() {
    if (fd >= 0) ::close(fd);
  }
};

struct RemoteFile {
  sftp_file f = nullptr;
  ~RemoteFile() {
    if (f) sftp_close(f);
  }
};

std::string SftpError(SftpClient& c) {
  if (c.session->stalled()) return "sftp: " + StalledReason(c.session->stall_seconds);
  int code = sftp_get_error(c.sftp);
  std::string_view what;
  switch (code) {
    case SSH_FX_EOF: what = "end of file"; break;
    case SSH_FX_NO_SUCH_FILE: what = "file does not exist"; break;
    case SSH_FX_PERMISSION_DENIED: what = "permission denied"; break;
    case SSH_FX_FAILURE: what = "failure"; break;
    case SSH_FX_BAD_MESSAGE: what = "bad message"; break;
    case SSH_FX_NO_CONNECTION: what = "no connection"; break;
    case SSH_FX_CONNECTION_LOST: what = "connection lost"; break;
    case SSH_FX_OP_UNSUPPORTED: what = "operation unsupported"; break;
    case SSH_FX_NO_SUCH_PATH: what = "no such path"; break;
    case SSH_FX_FILE_ALREADY_EXISTS: what = "file already exists"; break;
    default: break;
  }
  std::string text = "sftp: ";
  if (!what.empty()) {
    text += what;
  } else {
    text += SessionError(*c.session, "request failed");
  }
  return text;
}

}  // namespace

Result<void> ScpFileFromLocalToRemote(const ScpInfo& info) {
  // Declared first so they close last: the remote file, then the local file,
  // then the SFTP client with its connection.
  auto client = sftpconnect(info.login);
  if (!client) {
    LogLine(clog(), log::Level::Error, std::string("start sftpconnect, err:") + client.error().message);
    return std::unexpected(client.error());
  }
  if (info.report) info.report->connected = true;
  LocalFile local;
  local.fd = ::open(info.LocalFilePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (local.fd < 0) {
    std::string msg = (std::string("open ") + info.LocalFilePath + ": " + std::strerror(errno));
    LogLine(clog(), log::Level::Error, std::string("open local file, err:") + msg);
    return Fail(std::move(msg));
  }
  const std::string name = RemoteFileName(info.LocalFilePath);
  PrintLine("remoteFileName: " + name);
  const std::string path = RemotePath(info.RemoteDir, name);

  RemoteFile remote;
  remote.f = sftp_open((*client)->sftp, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!remote.f) {
    std::string msg = (std::string("open ") + path + ": " + SftpError(**client));
    LogLine(clog(), log::Level::Error, std::string("sftpClient create file, err:") + msg);
    return Fail(std::move(msg));
  }
  // The copy is of the file as it was when opened: one that changes meanwhile
  // (another size or time of change, or fewer bytes than it had) fails it, so
  // that a mix of two archives is never reported as copied.
  struct stat opened {};
  if (::fstat(local.fd, &opened) != 0) {
    std::string msg = (std::string("stat ") + info.LocalFilePath + ": " + std::strerror(errno));
    LogLine(clog(), log::Level::Error, std::string("copy to remote server, err:") + msg);
    return Fail(std::move(msg));
  }
  const auto changed = [&] {
    struct stat now {};
    return ::fstat(local.fd, &now) != 0 || now.st_size != opened.st_size ||
           now.st_mtim.tv_sec != opened.st_mtim.tv_sec || now.st_mtim.tv_nsec != opened.st_mtim.tv_nsec;
  };
  const auto changed_error = [&] {
    std::string msg = "read " + info.LocalFilePath + ": the file changed during the copy";
    LogLine(clog(), log::Level::Error, std::string("copy to remote server, err:") + msg);
    return Fail(std::move(msg));
  };
  uint64_t left = static_cast<uint64_t>(std::max<off_t>(opened.st_size, 0));
  std::vector<char> buf(kCopyBufferSize);
  for (;;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), left));
    ssize_t n = want > 0 ? ::read(local.fd, buf.data(), want) : 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string msg = (std::string("read ") + info.LocalFilePath + ": " + std::strerror(errno));
      LogLine(clog(), log::Level::Error, std::string("copy to remote server, err:") + msg);
      return Fail(std::move(msg));
    }
    if ((n == 0 && left > 0) || changed()) return changed_error();
    if (n == 0) {
      LogLine(clog(), log::Level::Info, std::string("copy ") + name + " to remote server finished!");
      return {};
    }
    left -= static_cast<uint64_t>(n);
    // One write outstanding at a time, in pieces the server accepts.
    for (size_t off = 0; off < static_cast<size_t>(n);) {
      size_t piece = std::min(kSftpWriteChunk, static_cast<size_t>(n) - off);
      ssize_t w = sftp_write(remote.f, buf.data() + off, piece);
      if (w <= 0) {
        std::string msg = (std::string("write ") + path + ": " + SftpError(**client));
        LogLine(clog(), log::Level::Error, std::string("copy to remote server, err:") + msg);
        return Fail(std::move(msg));
      }
      off += static_cast<size_t>(w);
    }
  }
}

void remoteScp(const ScpInfo& info, const ChannelPtr& done) {
  HostScope host(info.login.host, info.login.port);
  // The token is the last act whatever happens, or the waiting side would hang.
  struct Token {
    const ChannelPtr& done;
    bool ok = false;
    ~Token() { ok ? done->Put() : done->PutFailed(); }
  } token{done};
  try {
    auto copied = ScpFileFromLocalToRemote(info);
    if (copied) {
      token.ok = true;
      PrintLine("remoteScp file sucessfully!:");
    } else if (info.report) {
      info.report->error = copied.error().message;
    }
  } catch (const std::exception& e) {
    LogLine(clog(), log::Level::Error, std::string("copy to remote server, err:") + e.what());
    if (info.report) info.report->error = e.what();
  }
}

}  // namespace vg::deploy
