#pragma once
// The Idempotency-Key of a request: its form, the name it is stored under, and
// the fingerprint of the request it was first given with.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vg::idempotency {

inline constexpr std::string_view kKeyHeader = "Idempotency-Key";
inline constexpr size_t kMaxKey = 255;

// 1 to kMaxKey visible ASCII characters (0x21 to 0x7e).
bool WellFormedKey(std::string_view key);

// The etcd keys of a client's key: never the key as sent, its SHA-256 in hex.
// The record lives under the service's own prefix, apart from the task
// records (hex ids under the root) and the task owner keys.
inline constexpr std::string_view kRecordPrefix = "vgate-idempotency/";
inline constexpr std::string_view kOwnerPrefix = "vgate-idempotency-owner/";
std::string RecordKey(std::string_view key);
std::string OwnerKey(std::string_view key);

// What a request is compared by when its key comes again.
struct RequestParts {
  std::string_view method;
  std::string_view path;
  const std::vector<std::pair<std::string, std::string>>* query = nullptr;
  const std::vector<std::pair<std::string, std::string>>* form = nullptr;
  std::vector<std::pair<std::string_view, std::string_view>> headers;  // the headers the action reads
  std::string_view body;
};
// SHA-256 in hex of the parts, each length-prefixed, so that no two requests
// share one by moving bytes from one part to the next.
std::string Fingerprint(const RequestParts& parts);

}  // namespace vg::idempotency
