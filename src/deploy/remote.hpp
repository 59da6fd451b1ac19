#pragma once
// Remote shell and file copy over SSH and SFTP. Every operation opens its own
// connection, does one thing and closes it. Connections are made only to hosts
// whose key is in the trusted-hosts file (setting KnownHostsFile); no password
// is ever sent to any other host.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "deploy/background.hpp"
#include "deploy/server.hpp"
#include "deploy/settings.hpp"

namespace vg::deploy {

// Who and where to log in, and the rules of the connection. Never printed or stored.
struct Login {
  std::string user;
  std::string password;
  std::string host;
  int64_t port = 0;
  RemoteSettingsPtr remote;  // null: the defaults of RemoteSettings
};

// What one operation tells its caller besides its outcome (for the detail record).
struct ExecReport {
  bool connected = false;  // the session was authenticated
  std::string output;      // the command's standard output, as shown
  std::string error;       // a copy's failure, as logged
};

// Target and command of one remote command.
struct CmdInfo {
  Login login;
  std::string cmd;
  std::string remoteDir;         // for the caller's later commands; not read by RemoteExec
  ExecReport* report = nullptr;  // filled when given
};

// Target and file of one copy.
struct ScpInfo {
  Login login;
  std::string LocalFilePath;
  std::string RemoteDir;
  ExecReport* report = nullptr;  // filled when given
};

// The login data of a server entry, the one place where it is read.
Login LoginOf(const Server& server, RemoteSettingsPtr remote);
// A command for the server, and the copy of `local_file` into its remote folder.
CmdInfo CommandFor(const Server& server, std::string cmd, const RemoteSettingsPtr& remote);
ScpInfo CopyFor(const Server& server, std::string local_file, const RemoteSettingsPtr& remote);

// Bytes of a command's standard output that are kept; the rest is read and dropped.
inline constexpr size_t kMaxCommandOutput = 1 << 20;
// Longest time a remote command may run before it is given up.
inline constexpr int kCommandDeadlineSeconds = 600;
// Copy buffer: 1000 x 1024 bytes.
inline constexpr size_t kCopyBufferSize = 1024000;
// Largest single SFTP write (OpenSSH's server drops the subsystem above 256 KiB).
inline constexpr size_t kSftpWriteChunk = 64 * 1024;

class SshConnection;  // an authenticated session (opaque)
class SshChannel;     // a session channel that owns its connection
class SftpClient;     // an SFTP session that owns its connection

struct SshChannelDeleter {
  void operator()(SshChannel* c) const;
};
struct SftpClientDeleter {
  void operator()(SftpClient* c) const;
};
using SshChannelPtr = std::unique_ptr<SshChannel, SshChannelDeleter>;
using SftpClientPtr = std::unique_ptr<SftpClient, SftpClientDeleter>;

// Dials "host:port" (30 s to connect, or RemoteStallTimeout when shorter), checks the host key, authenticates with
// the password and opens one session channel. Logs nothing.
[[nodiscard]] Result<SshChannelPtr> sshconnect(const Login& login);
// Connects as sshconnect and starts the "sftp" subsystem. Logs nothing.
[[nodiscard]] Result<SftpClientPtr> sftpconnect(const Login& login);

// Runs info.cmd on the server and waits for it; fails on a connection error,
// a non-zero exit status, a signal, a missing exit status or a broken channel.
[[nodiscard]] Result<void> RemoteExec(const CmdInfo& info);

// True when the server runs a node of the login user in `remote_dir` (RunningCheckCommand).
[[nodiscard]] Result<bool> RemoteViewProcIsExist(std::string_view name, const Login& login,
                                                 std::string_view remote_dir);

// Copies info.LocalFilePath into info.RemoteDir on the server, under the last
// element of the local path; an existing file is truncated first.
[[nodiscard]] Result<void> ScpFileFromLocalToRemote(const ScpInfo& info);

// ScpFileFromLocalToRemote, then one token into `done` whatever happened: a
// failed one (Channel::PutFailed) when the copy failed.
void remoteScp(const ScpInfo& info, const ChannelPtr& done);

}  // namespace vg::deploy
