/*
 * Turns the text of a key file into checked entries, and those entries into a table that finds a
 * key by token or by name. ParseKeysFile cuts the text into lines, hands them to ParseKeyLine and
 * stops at the first error, so a file is taken whole or not at all. KeyTable then copies the
 * entries, interns their names and attaches rate buckets, before FindToken and FindName can use
 * its indexes. The set of interned names is shared by the whole process under a mutex, and the
 * names in a table are views into it.
 */
#include "http/api_keys.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "app/strings.hpp"

namespace vg::http {
namespace {

constexpr double kMaxRate = 1e6;
constexpr uint32_t kMaxBurst = 1000000;

// Spelled out as ASCII ranges so that the answer does not depend on the locale, as isalnum's
// would.
bool NameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

// Takes both cases, so a hash written in upper case gives the same digest; -1 marks a character
// that is no hex digit.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The fields are views into `line` and must not outlive its text.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    // Trailing blanks bring `i` to the end with nothing after `start`, which must not count as an
    // empty field.
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

uint64_t Prefix(const Digest& d) {
  uint64_t p;
  // Copied in the machine's byte order, which is enough because the value serves only as an index
  // key in memory.
  std::memcpy(&p, d.data(), sizeof p);
  return p;
}

}  // namespace

Digest Sha256(std::string_view text) {
  Digest d{};
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), d.data(), &n, EVP_sha256(), nullptr);
  return d;
}

std::string HexDigest(const Digest& d) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char b : d) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::expected<std::optional<KeyEntry>, std::string> ParseKeyLine(std::string_view line) {
  // Lines are split at '\n' alone, so a CRLF file leaves a '\r' here.
  if (line.ends_with('\r')) line.remove_suffix(1);
  auto fields = Fields(line);
  // Tested on the first field, so an indented '#' is a comment too, and before the checks below,
  // so a comment may hold any bytes.
  if (fields.empty() || fields[0].starts_with('#')) return std::nullopt;
  if (fields.size() < 3) return std::unexpected("a key needs NAME SCOPES SHA256-OF-TOKEN");
  if (fields.size() > 5) return std::unexpected("too many fields (at most rate=N/s and burst=M after the hash)");
  // Without the cast, bytes from 0x80 up would be negative where char is signed and be refused as
  // control characters.
  for (char c : line)
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return std::unexpected("a control character");

  KeyEntry k;
  // Fields yields no empty field, so only the upper bound of the length needs a test.
  if (fields[0].size() > kMaxKeyName || !std::ranges::all_of(fields[0], NameChar))
    return std::unexpected("the name takes 1 to 64 letters, digits, '.', '_' or '-'");
  k.name = std::string(fields[0]);

  for (std::string_view item : app::ListItems(fields[1])) {
    auto bit = ScopeNamed(item);
    if (!bit) return std::unexpected("unknown scope (read, wallet, send, deploy, events or *)");
    k.scopes |= *bit;
  }
  // The commas are looked for in the raw field, so "read,,send" and "read," are refused whatever
  // the split above made of them.
  if (k.scopes == kScopeUnset || fields[1].find(",,") != std::string_view::npos || fields[1].starts_with(',') ||
      fields[1].ends_with(','))
    return std::unexpected("the scopes are a comma-separated list without empty items");

  if (fields[2] == "cert") {
    k.cert = true;
  } else {
    if (fields[2].size() != 64) return std::unexpected("the hash is not 64 hex digits (the SHA-256 of the token)");
    // Two digits make one byte, the high half first: "a7" gives 10 * 16 + 7 = 167.
    for (size_t i = 0; i < 32; ++i) {
      int hi = HexValue(fields[2][2 * i]), lo = HexValue(fields[2][2 * i + 1]);
      if (hi < 0 || lo < 0) return std::unexpected("the hash is not 64 hex digits (the SHA-256 of the token)");
      k.digest[i] = static_cast<unsigned char>(hi * 16 + lo);
    }
  }

  bool burst_set = false;
  for (size_t i = 3; i < fields.size(); ++i) {
    std::string_view f = fields[i];
    // An accepted rate is above 0, so a rate still at 0 means none was given yet; a second rate=
    // falls through to the error below.
    if (f.starts_with("rate=") && k.rate == 0) {
      std::string_view v = f.substr(5);
      if (!v.ends_with("/s")) return std::unexpected("rate is N/s");
      v.remove_suffix(2);
      double r = 0;
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), r, std::chars_format::fixed);
      // The fixed format stops at an exponent, so "1e3/s" fails the test of `end`; `!(r > 0)` also
      // refuses NaN, which `r <= 0` would let through.
      if (ec != std::errc{} || end != v.data() + v.size() || !(r > 0) || r > kMaxRate)
        return std::unexpected("rate is N/s with N above 0 and at most 1000000");
      k.rate = r;
    } else if (f.starts_with("burst=") && !burst_set) {
      auto b = app::ParseInteger(f.substr(6), 1, kMaxBurst);
      if (!b) return std::unexpected("burst is a whole number from 1 to 1000000");
      k.burst = static_cast<uint32_t>(*b);
      burst_set = true;
    } else {
      return std::unexpected("after the hash only rate=N/s and burst=M, each once");
    }
  }
  // Checked after the loop because the two options may come in either order. The default below
  // rounds up: a rate of 2.5 gives a burst of 3, and 0.2 gives 1.
  if (burst_set && k.rate == 0) return std::unexpected("burst without rate");
  // Without a burst, one second's worth of requests.
  if (k.rate > 0 && !burst_set) k.burst = static_cast<uint32_t>(std::max(1.0, std::ceil(k.rate)));
  return k;
}

std::expected<std::vector<KeyEntry>, KeyFileError> ParseKeysFile(std::string_view text) {
  if (text.size() > kMaxKeysFileBytes) return std::unexpected(KeyFileError{0, "the file is larger than 1 MiB"});
  std::vector<KeyEntry> keys;
  std::unordered_set<std::string> names;
  std::unordered_set<std::string> digests;
  size_t number = 0;
  while (!text.empty()) {
    // Blank and comment lines count too, so the number in an error is the line's real place in the
    // file.
    ++number;
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    auto parsed = ParseKeyLine(line);
    if (!parsed) return std::unexpected(KeyFileError{number, parsed.error()});
    if (!*parsed) continue;
    if (keys.size() == kMaxKeys) return std::unexpected(KeyFileError{number, "more than 4096 keys"});
    KeyEntry& k = **parsed;
    if (names.contains(k.name)) return std::unexpected(KeyFileError{number, "a name given twice"});
    // Cert entries all carry the same default digest, so a second one would look like a repeated
    // hash if they were not left out here.
    if (!k.cert && !digests.insert(std::string(k.digest.begin(), k.digest.end())).second)
      return std::unexpected(KeyFileError{number, "a hash given twice (one token would open two keys)"});
    names.insert(k.name);
    keys.push_back(std::move(k));
  }
  return keys;
}

std::string_view InternKeyName(std::string_view name) {
  static std::mutex mu;
  static auto* names = new std::unordered_set<std::string>;  // never freed: views of it live in log lines in flight
  std::lock_guard g(mu);
  if (auto it = names->find(std::string(name)); it != names->end()) return *it;
  // Names already in the set were found above, so they keep their own text once the set is full at
  // 4096 * 4 = 16384.
  if (names->size() >= kMaxKeys * 4) return "other";
  // An unordered_set does not move its elements when it grows, so views given out earlier stay
  // valid.
  return *names->insert(std::string(name)).first;
}

KeyTable::KeyTable(const std::vector<KeyEntry>& entries, const KeyTable* previous) {
  keys_.reserve(entries.size());
  for (const auto& e : entries) {
    ApiKey k{InternKeyName(e.name), e.scopes, e.cert, e.digest, nullptr};
    if (e.rate > 0) {
      const ApiKey* old = previous ? previous->FindName(k.name) : nullptr;
      // Both numbers must be unchanged; the old and new tables then share one bucket, and a
      // changed limit starts a new one.
      if (old && old->bucket && old->bucket->rate() == e.rate && old->bucket->burst() == e.burst)
        k.bucket = old->bucket;
      else k.bucket = std::make_shared<TokenBucket>(e.rate, e.burst);
    }
    keys_.push_back(std::move(k));
  }
  // The indexes hold positions in `keys_`, which is complete by now. Cert keys stay out of
  // `by_digest_`, so FindToken cannot reach them.
  for (uint32_t i = 0; i < keys_.size(); ++i) {
    by_name_.emplace(keys_[i].name, i);
    if (!keys_[i].cert) by_digest_.emplace(Prefix(keys_[i].digest), i);
  }
}

const ApiKey* KeyTable::FindToken(std::string_view token) const {
  if (token.empty() || keys_.empty()) return nullptr;
  const Digest d = Sha256(token);
  auto [first, last] = by_digest_.equal_range(Prefix(d));
  // Different digests may share their first 8 bytes, so the range can hold several keys.
  for (auto it = first; it != last; ++it) {
    const ApiKey& k = keys_[it->second];
    if (CRYPTO_memcmp(k.digest.data(), d.data(), d.size()) == 0) return &k;
  }
  return nullptr;
}

// Finds token keys as well as cert ones, which the constructor relies on to carry buckets over.
// The pointer is good only while the table lives.
const ApiKey* KeyTable::FindName(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : &keys_[it->second];
}

}  // namespace vg::http
