#pragma once
// A typed client of etcd's v3 JSON gateway: the calls the task store and the
// task ownership make, each built and read here, keys and values in plain
// bytes (the gateway's base64 stays inside). A call goes to the endpoint that
// answered last and moves on to the others while they cannot be reached or
// answer that they have no leader; its errors are texts "etcd: ...".
#include <boost/asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async.hpp"
#include "base/error.hpp"
#include "http/client.hpp"
#include "json/json.hpp"

namespace vg::tasks {

// One key of a range answer. A key or value that is not valid base64 gives
// an error in its place.
struct KeyValue {
  Result<std::string> key;
  Result<std::string> value;  // empty when the answer leaves it out (keys only, or an empty value)
  std::string mod_revision;   // decimal, as etcd writes 64-bit numbers
};

struct RangeAnswer {
  std::vector<KeyValue> kvs;
  bool more = false;     // keys past `limit` remain
  int64_t revision = 0;  // the store's revision the answer was read at
};

struct RangeRequest {
  std::string key;
  std::optional<std::string> range_end;  // none: `key` alone
  bool keys_only = false;
  int64_t limit = 0;     // 0: no limit
  int64_t revision = 0;  // read the keys as they were at this revision; 0: now
};

// One change a watch reports.
struct WatchEvent {
  bool put = true;  // false: the key was deleted (or its lease ended)
  std::string key;
  std::string value;
  int64_t mod_revision = 0;
};

struct WatchRequest {
  std::string key;
  std::optional<std::string> range_end;  // none: `key` alone
  int64_t start_revision = 0;            // the first revision reported; 0: from now on
};

// How a watch ended. Compacted and TooLarge mean that changes can no longer
// be read from the watch: the caller reads the keys again (Range) and
// watches from that answer's revision + 1.
struct WatchEnd {
  enum class Why { Stopped, Compacted, TooLarge, Failed };
  Why why = Why::Stopped;
  int64_t next_revision = 0;  // the first revision not yet reported
  std::string error;          // Failed: why, "etcd: ..."
};

// One answer line of a watch (a batch of events) at most, in bytes.
inline constexpr size_t kMaxWatchLine = size_t{1} << 20;
// Streams in a row that fail without an answer before a watch gives up.
inline constexpr int kWatchAttempts = 5;

// A compare of a transaction: the key's modification revision, or its
// version (0: the key does not exist), equal to a value.
struct Compare {
  enum class Target { ModRevision, Version };
  std::string key;
  Target target;
  std::string value;  // decimal
};

// An operation of a transaction's success branch.
struct TxnOp {
  enum class Kind { Put, Delete };
  Kind kind;
  std::string key;
  std::string value;  // Put
  std::string lease;  // Put: decimal lease id; empty: none
};

class EtcdClient {
 public:
  // `etcd_urls`: one endpoint, or several separated by commas (the members
  // of a cluster). 5 s to connect and 10 s for each request.
  EtcdClient(http::Client& http, std::string_view etcd_urls);

  [[nodiscard]] vg::Awaitable<Result<RangeAnswer>> Range(RangeRequest req) const;
  [[nodiscard]] vg::Awaitable<Result<void>> Put(std::string key, std::string value, std::string lease = {}) const;
  [[nodiscard]] vg::Awaitable<Result<void>> DeleteRange(std::string key) const;
  // Runs `success` when every compare holds: whether they held.
  [[nodiscard]] vg::Awaitable<Result<bool>> Txn(std::vector<Compare> compare, std::vector<TxnOp> success) const;
  // A new lease of `ttl`: its decimal id ("etcd: no lease in the answer" when none).
  [[nodiscard]] vg::Awaitable<Result<std::string>> Grant(std::chrono::seconds ttl) const;
  // Renews the lease: the TTL it has now, as etcd wrote it ("" or "0": the lease is gone).
  [[nodiscard]] vg::Awaitable<Result<std::string>> KeepAlive(std::string lease) const;
  [[nodiscard]] vg::Awaitable<Result<void>> Revoke(std::string lease) const;

  // Follows the keys of `req`, handing each batch of changes to `on_events`
  // in revision order (false: stop), on the calling thread. A stream that
  // drops is opened again from the last reported revision + 1, at the next
  // endpoint when one failed, so nothing is missed or repeated. Runs until
  // `cancel` is used (from this thread), `on_events` says stop, etcd has
  // compacted the revision wanted, a batch passes kMaxWatchLine, or
  // kWatchAttempts streams in a row fail.
  [[nodiscard]] vg::Awaitable<WatchEnd> Watch(WatchRequest req,
                                              std::function<bool(const std::vector<WatchEvent>&)> on_events,
                                              http::StreamCancel& cancel) const;

  // Whether some endpoint answers within `limit` (the readiness check).
  [[nodiscard]] vg::Awaitable<Result<void>> Ping(std::chrono::milliseconds limit) const;

 private:
  // One call of the gateway (`path` such as "/v3/kv/txn"), with failover;
  // the answer's JSON object.
  [[nodiscard]] vg::Awaitable<Result<json::Value>> Call(std::string_view path, json::Object body) const;
  [[nodiscard]] vg::Awaitable<Result<json::Value>> CallOne(const std::string& endpoint, std::string_view path,
                                                           const std::string& body, bool& next) const;

  http::Client& http_;
  std::vector<std::string> endpoints_;
  mutable std::atomic<size_t> current_{0};  // the endpoint that answered last
};

}  // namespace vg::tasks
