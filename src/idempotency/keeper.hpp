#pragma once
// At most one send per Idempotency-Key, across every gateway on one etcd.
//
// Before the node sees anything, a transaction that succeeds only while the
// key is new stores the key's record (record.hpp, under the record lease of
// IdempotencyTTL) and its owner key, bound to this gateway's lease (the task
// lease, TaskLeaseTTL). The send is in flight while the owner key lives;
// once it is answered, the answer goes into the record and the owner key
// goes. The same key later:
//   - another request (fingerprint): 422;
//   - answered: the stored answer, byte for byte, with Idempotent-Replayed;
//   - its owner key alive: 409 (in flight);
//   - no owner key and no answer (the owner died, timed out, or its answer was
//     past kMaxStoredAnswer): the outcome was never learned. A transaction
//     the service signed is never signed anew: the node is asked for the
//     stored hash, which is the answer when it knows it; otherwise the stored
//     bytes are sent again (the node's "ErrTxExist" for them is that hash
//     too). A node-signed send cannot be looked up: 409 "outcome unknown; not
//     sent again", for as long as the record lives.
// A send that failed to connect reached no node: its record is removed, and
// the key may be used again. etcd unreachable: 503, and nothing is sent.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/async.hpp"
#include "base/error.hpp"
#include "http/answer.hpp"
#include "idempotency/record.hpp"
#include "idempotency/record_lease.hpp"
#include "rpc/jsonclient.hpp"
#include "signing/genaddress.hpp"
#include "tasks/etcd_client.hpp"
#include "tasks/task_owner.hpp"

namespace vg::idempotency {

// What became of a send, as far as this gateway could tell.
enum class Fate {
  Answered,  // the node answered (a result or its error)
  Unsent,    // no connection to the node: it has seen nothing
  Unknown,   // the request may have reached the node; no answer came
};

struct Sent {
  http::Answer answer;
  Fate fate = Fate::Answered;
  std::string node_error;  // the node's error text, when it answered one
};

// The fate of a failed node call by its message: the node client's own
// failures begin "Post \"<url>\": ", connecting ones with the words of a
// failed connection; anything else is the node's answer.
Sent Failed(const rpc::NodeEndpoint& node, const Error& e, http::Answer answer);

// One send to the node: the signed transaction's hex (empty when the node
// signs). It must return a coroutine that owns what it uses: Keeper may
// drop the function before awaiting it.
using Send = std::function<vg::Awaitable<Sent>(std::string hex)>;

struct Request {
  std::string key;  // as sent; checked by Run
  std::string fingerprint;
  std::optional<signing::SignedTx> tx;  // none: the node signs
};

// 400: the problem of a key that is not 1 to 255 visible ASCII characters.
http::Answer MalformedKey();

class Keeper {
 public:
  Keeper(const tasks::EtcdClient& etcd, tasks::TaskOwnership& owners, const rpc::NodeEndpoint& node,
         std::chrono::seconds ttl);

  [[nodiscard]] vg::Awaitable<http::Answer> Run(Request req, Send send);

 private:
  struct Stored;
  [[nodiscard]] vg::Awaitable<http::Answer> First(const Request& req, const std::string& lease, const Send& send);
  // The answer to a key that has a record; none when the record changed meanwhile.
  [[nodiscard]] vg::Awaitable<std::optional<http::Answer>> Again(const Request& req, const Stored& stored,
                                                                 const Send& send);
  [[nodiscard]] vg::Awaitable<http::Answer> Recover(const Request& req, const Stored& stored, const Send& send);
  // Keeps the answer of a send and lets the key go from this gateway.
  vg::Awaitable<void> Settle(std::string key, Record record, std::string record_lease, const Sent& sent, bool first);

  const tasks::EtcdClient& etcd_;
  tasks::TaskOwnership& owners_;
  const rpc::NodeEndpoint& node_;
  RecordLease leases_;
};

}  // namespace vg::idempotency
