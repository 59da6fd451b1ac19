/*
 * Checks a client's key, derives the two etcd names from it, and reduces a request to one hash for
 * comparison. Both names end in the same digest and differ only in prefix. Fingerprint gathers the
 * parts in a fixed order and hashes the whole once.
 */
#include "idempotency/key.hpp"

#include <algorithm>

#include "ledger/common/common.hpp"

namespace vg::idempotency {
namespace {

std::string Sha256Hex(std::string_view bytes) {
  const auto digest = ledger::common::Sha256(ledger::AsView(bytes));
  std::string hex = ledger::common::ToHex(digest);
  if (hex.starts_with("0x")) hex.erase(0, 2);
  return hex;
}

// The length goes first: "GET" is added as "3:GET".
void Part(std::string& out, std::string_view bytes) {
  out += std::to_string(bytes.size());
  out += ':';
  out += bytes;
}

}  // namespace

bool WellFormedKey(std::string_view key) {
  return !key.empty() && key.size() <= kMaxKey &&
         std::all_of(key.begin(), key.end(), [](char c) { return c >= 0x21 && c <= 0x7e; });
}

std::string RecordKey(std::string_view key) { return std::string(kRecordPrefix) + Sha256Hex(key); }
std::string OwnerKey(std::string_view key) { return std::string(kOwnerPrefix) + Sha256Hex(key); }

std::string Fingerprint(const RequestParts& parts) {
  std::string all;
  Part(all, parts.method);
  Part(all, parts.path);
  for (const auto* pairs : {parts.query, parts.form}) {
    // The pair count keeps a pair from moving between query and form unnoticed; a null list and an
    // empty one both add "1:0".
    Part(all, pairs ? std::to_string(pairs->size()) : "0");
    if (!pairs) continue;
    for (const auto& [k, v] : *pairs) {
      Part(all, k);
      Part(all, v);
    }
  }
  Part(all, std::to_string(parts.headers.size()));
  for (const auto& [k, v] : parts.headers) {
    Part(all, k);
    Part(all, v);
  }
  Part(all, parts.body);
  return Sha256Hex(all);
}

}  // namespace vg::idempotency
