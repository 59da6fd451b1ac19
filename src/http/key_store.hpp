#pragma once
// The keys in force: ApiKeysFile's, and ApiToken as one more key named
// "ApiToken" of scope "*". The file is re-read when it changes (Refresh,
// called by the process's reload watch) or when asked (SIGHUP); a file that
// does not read or parse is refused, its line named in the log, and the keys
// in force stay.
//
// Requests read the table on their I/O thread through a per-thread copy of
// the pointer, renewed only when the table changed: the request path takes
// no lock and touches no shared reference count.
#include <sys/types.h>

#include <atomic>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.hpp"
#include "http/api_keys.hpp"

namespace vg::http {

class KeyStore {
 public:
  KeyStore(std::string api_token, std::string file);

  // The first read, at start: a file that does not read or parse is an error.
  [[nodiscard]] Result<void> Load();
  // Re-reads the file when it changed since the last read (its inode, size or
  // modification time), or always when `force`. Logs what it did.
  void Refresh(bool force);

  // The table in force, valid on the calling thread until it next calls Current.
  const KeyTable& Current() const;
  const std::string& file() const { return file_; }

 private:
  struct Stamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    timespec mtime{};
    bool operator==(const Stamp& o) const {
      return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
             mtime.tv_nsec == o.mtime.tv_nsec;
    }
  };
  // The file's entries (ApiToken's key added), or why it was refused.
  std::expected<std::vector<KeyEntry>, KeyFileError> Read(Stamp& stamp) const;
  void Install(const std::vector<KeyEntry>& entries);

  const std::string api_token_;
  const std::string file_;
  mutable std::mutex mu_;  // taken by reloads and by a thread renewing its copy
  std::shared_ptr<const KeyTable> table_;
  std::atomic<uint64_t> version_{0};
  const uint64_t id_;  // of this store among all the process made (a thread's copy names it)
  Stamp stamp_;        // of the file last read (accepted or not)
};

}  // namespace vg::http
