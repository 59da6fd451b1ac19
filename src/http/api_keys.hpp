#pragma once
// API keys: the lines of ApiKeysFile and the table a request's token is
// looked up in. A line is
//   NAME SCOPES SHA256-OF-TOKEN [rate=N/s] [burst=M]
// (blank lines and lines starting with '#' are skipped). Only the token's
// SHA-256 is kept; `cert` in place of it makes a key that no token opens and
// that a client certificate's subject CN names instead (found by name).
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "http/scopes.hpp"
#include "http/token_bucket.hpp"

namespace vg::http {

using Digest = std::array<unsigned char, 32>;

Digest Sha256(std::string_view text);
std::string HexDigest(const Digest& d);  // 64 lower-case hex digits

// Bounds of one file: whatever it holds, the table stays small.
inline constexpr size_t kMaxKeys = 4096;
inline constexpr size_t kMaxKeysFileBytes = 1 << 20;
inline constexpr size_t kMaxKeyName = 64;

struct KeyEntry {
  std::string name;  // letters, digits, '.', '_', '-': it goes into log lines and metric labels
  Scopes scopes = kScopeUnset;
  bool cert = false;  // stands for a client certificate whose subject CN is `name`
  Digest digest{};    // SHA-256 of the token (unless cert)
  double rate = 0;    // tokens a second; 0: no limit
  uint32_t burst = 0;

  bool operator==(const KeyEntry&) const = default;
};

// One line: nullopt for a blank line or a comment; else the key, or why the
// line is refused (never quoting the line: it may hold a token pasted by mistake).
std::expected<std::optional<KeyEntry>, std::string> ParseKeyLine(std::string_view line);

struct KeyFileError {
  size_t line = 0;  // 1-based; 0: the file as a whole
  std::string reason;
};
// A whole file: every line must parse, names and hashes are unique, and the
// bounds above hold.
std::expected<std::vector<KeyEntry>, KeyFileError> ParseKeysFile(std::string_view text);

// A key in force.
struct ApiKey {
  std::string_view name;  // interned for the process: log lines and metrics keep it past a reload
  Scopes scopes = kScopeUnset;
  bool cert = false;
  Digest digest{};
  std::shared_ptr<TokenBucket> bucket;  // null: no limit
};

// The keys in force, immutable once built. A token is found by its digest:
// the index is keyed by the digest's first 8 bytes, so the lookup's time
// depends only on the SHA-256 of what the client sent (which tells nothing of
// any stored token), and the whole digests are then compared with
// CRYPTO_memcmp. A certificate's key is found by name (FindName), the
// subject CN standing for NAME.
class KeyTable {
 public:
  KeyTable() = default;
  // `previous` hands its buckets on to the keys of the same name and limit,
  // so that re-reading the file gives no key a fresh allowance.
  KeyTable(const std::vector<KeyEntry>& entries, const KeyTable* previous);

  const ApiKey* FindToken(std::string_view token) const;
  const ApiKey* FindName(std::string_view name) const;
  size_t size() const { return keys_.size(); }

 private:
  std::vector<ApiKey> keys_;
  std::unordered_multimap<uint64_t, uint32_t> by_digest_;
  std::unordered_map<std::string_view, uint32_t> by_name_;
};

// The one copy of a key name for the process (at most kMaxKeys * 4 distinct
// names ever; past that the name reads "other").
std::string_view InternKeyName(std::string_view name);

}  // namespace vg::http
