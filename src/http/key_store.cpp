/*
 * Keeps a table of API keys read from a file, plus an entry for a configured token, and replaces
 * it whole when the file changes. Load and Refresh both go through Read, which finishes its checks
 * before Install publishes anything, so a refused file leaves the table in force. Current serves
 * readers from a per-thread copy and takes the lock only when that copy is out of date. stamp_ is
 * used without the lock, so Load and Refresh must not overlap.
 */
#include "http/key_store.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "app/log.hpp"

namespace vg::http {
namespace {

constexpr std::string_view kTokenKeyName = "ApiToken";
std::atomic<uint64_t> g_stores{0};

}  // namespace

KeyStore::KeyStore(std::string api_token, std::string file)
    : api_token_(std::move(api_token)),
      file_(std::move(file)),
      table_(std::make_shared<KeyTable>()),
      id_(g_stores.fetch_add(1) + 1) {}

std::expected<std::vector<KeyEntry>, KeyFileError> KeyStore::Read(Stamp& stamp) const {
  struct stat st {};
  if (stat(file_.c_str(), &st) != 0) return std::unexpected(KeyFileError{0, "the file cannot be read"});
  // Taken before the content is read: a write landing in between leaves an older stamp, so the
  // next Refresh reads again.
  stamp = Stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
  if (static_cast<uint64_t>(st.st_size) > kMaxKeysFileBytes)
    return std::unexpected(KeyFileError{0, "the file is larger than 1 MiB"});
  std::ifstream in(file_, std::ios::binary);
  if (!in) return std::unexpected(KeyFileError{0, "the file cannot be read"});
  std::string text;
  text.resize(kMaxKeysFileBytes + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  auto entries = ParseKeysFile(text);
  if (!entries) return entries;
  if (!api_token_.empty()) {
    for (const auto& e : *entries) {
      if (e.name == kTokenKeyName) return std::unexpected(KeyFileError{0, "the name ApiToken is ApiToken's own"});
    }
    KeyEntry token{std::string(kTokenKeyName), kScopeAll, false, Sha256(api_token_), 0, 0};
    for (const auto& e : *entries) {
      if (!e.cert && e.digest == token.digest)
        return std::unexpected(KeyFileError{0, "a hash of ApiToken's token (one token would open two keys)"});
    }
    entries->push_back(std::move(token));
  }
  return entries;
}

void KeyStore::Install(const std::vector<KeyEntry>& entries) {
  std::lock_guard g(mu_);
  table_ = std::make_shared<const KeyTable>(entries, table_.get());
  // Raised once the table is in place, so a thread that sees the new version also finds the new
  // table.
  version_.fetch_add(1, std::memory_order_release);
}

Result<void> KeyStore::Load() {
  Stamp stamp;
  auto entries = Read(stamp);
  stamp_ = stamp;
  if (!entries) {
    const auto& e = entries.error();
    return Fail("ApiKeysFile " + file_ + (e.line ? ": line " + std::to_string(e.line) : std::string()) + ": " +
                e.reason);
  }
  Install(*entries);
  log::Root().Info("API keys loaded", {{"file", file_}, {"keys", std::to_string(entries->size())}});
  return {};
}

void KeyStore::Refresh(bool force) {
  if (!force) {
    struct stat st {};
    Stamp now;
    if (stat(file_.c_str(), &st) == 0) now = Stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
    if (now == stamp_) return;
  }
  Stamp stamp;
  auto entries = Read(stamp);
  stamp_ = stamp;
  if (!entries) {
    const auto& e = entries.error();
    log::Root().Error("ApiKeysFile refused; the keys in force stay",
                      {{"file", file_}, {"line", std::to_string(e.line)}, {"reason", e.reason}});
    return;
  }
  Install(*entries);
  log::Root().Info("API keys loaded", {{"file", file_}, {"keys", std::to_string(entries->size())}});
}

const KeyTable& KeyStore::Current() const {
  struct Copy {
    uint64_t store = 0;
    uint64_t version = 0;
    std::shared_ptr<const KeyTable> table;
  };
  // The copy keeps its table alive after an Install; the returned reference holds until this
  // thread's next call. Store ids start at 1, so a fresh copy matches none.
  thread_local Copy copy;
  const uint64_t v = version_.load(std::memory_order_acquire);
  if (copy.store != id_ || copy.version != v || !copy.table) {
    std::lock_guard g(mu_);
    copy.store = id_;
    // Read again under the lock, so that version and table belong together.
    copy.version = version_.load(std::memory_order_relaxed);
    copy.table = table_;
  }
  return *copy.table;
}

}  // namespace vg::http
