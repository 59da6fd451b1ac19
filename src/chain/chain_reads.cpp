/*
 * Asks the node for headers, blocks and transactions, and checks ranges for completeness before
 * handing them on. Every request goes through Call, and a failed one ends the read with the node's
 * own error, except that LookUpTx turns "not found" into an empty answer. Long ranges are cut into
 * pieces read one after another, and one incomplete piece fails the whole read, so a caller gets
 * the full range or an error. Parameters and answers are named locals because Call holds them by
 * reference while suspended.
 */
#include "chain/chain_reads.hpp"

#include <algorithm>
#include <cctype>

#include "chain/chain_metrics.hpp"
#include "convert/convert.hpp"
#include "rpc/ledger_requests.hpp"

namespace vg::chain {

namespace {

// The one path of every call here: counted, then made.
template <class P, class R>
vg::Awaitable<Result<void>> Call(const rpc::NodeEndpoint& node, std::string_view method, const P& params, R& into) {
  // Counted before the call, so that failed calls show in the metric too.
  CountCall(method);
  co_return co_await rpc::CallNode(node, method, params, into);
}

// Blocks [from, to] (one call), converted as getBlockList converts them.
vg::Awaitable<Result<convert::BlockDetailsResult>> ReadBlockRange(const rpc::NodeEndpoint& node, int64_t from,
                                                                  int64_t to, bool detail) {
  // Named, not temporaries of the co_await: GCC 12 mishandles those.
  const rpc::BlockParam range{from, to, detail};
  convert::BlockDetailsAsRead read;
  if (auto r = co_await Call(node, "Vantrel.GetBlocks", range, read); !r) {
    co_return std::unexpected(r.error());
  }
  co_return convert::ParseBlockDetail(read);
}

}  // namespace

// An error carries nothing but its message, so the text decides, whatever its case:
// "ErrTxNotExist" is lowered to "errtxnotexist" and matched anywhere in it.
bool IsTxNotFound(std::string_view message) {
  std::string m(message);
  // The unsigned char parameter matters: std::tolower is undefined for a negative char.
  std::ranges::transform(m, m.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return m.find("errtxnotexist") != std::string::npos || m.find("tx not exist") != std::string::npos ||
         m.find("not found") != std::string::npos;
}

vg::Awaitable<Result<rpc::Header>> ReadLastHeader(const rpc::NodeEndpoint& node) {
  const rpc::NoParams none;
  rpc::Header h;
  if (auto r = co_await Call(node, "Vantrel.GetLastHeader", none, h); !r) {
    co_return std::unexpected(r.error());
  }
  co_return h;
}

vg::Awaitable<Result<std::vector<std::string>>> ReadTxHashes(const rpc::NodeEndpoint& node, std::string block_hash) {
  const rpc::QueryParm by{std::move(block_hash)};
  rpc::BlockOverview o;
  if (auto r = co_await Call(node, "Vantrel.GetBlockOverview", by, o); !r) {
    co_return std::unexpected(r.error());
  }
  std::vector<std::string> hashes;
  // An answer without the list gives an empty vector, not an error.
  if (o.txHashes) hashes = std::move(*o.txHashes);
  co_return hashes;
}

vg::Awaitable<Result<convert::BlockDetailResult>> ReadBlock(const rpc::NodeEndpoint& node, int64_t height) {
  auto read = co_await ReadBlockRange(node, height, height, true);
  if (!read) co_return std::unexpected(read.error());
  // Both ends of the range are the same height, so exactly one item must come back; front() below
  // relies on it.
  if (!read->items || read->items->size() != 1) co_return Fail("no block at height " + std::to_string(height));
  co_return std::move(read->items->front());
}

vg::Awaitable<Result<std::vector<rpc::Header>>> ReadHeaders(const rpc::NodeEndpoint& node, int64_t from, int64_t to) {
  std::vector<rpc::Header> out;
  // With kHeaderRange at 1000, heights 1 to 2500 take three calls: 1-1000, 1001-2000 and
  // 2001-2500. When from is above to, no call is made and the result is empty.
  for (int64_t start = from; start <= to; start += kHeaderRange) {
    const int64_t end = std::min(to, start + kHeaderRange - 1);
    const rpc::types::ReqBlocks range{start, end, false};
    rpc::Headers hs;
    if (auto r = co_await Call(node, "Vantrel.GetHeaders", range, hs); !r) {
      co_return std::unexpected(r.error());
    }
    for (auto& h : hs.items.value_or(std::vector<rpc::Header>{})) {
      // Only the heights asked for, each once and in order: what a listener replays has no gap.
      if (h.height != (out.empty() ? from : out.back().height + 1)) {
        co_return Fail("headers out of order at height " + std::to_string(h.height));
      }
      out.push_back(std::move(h));
    }
    // The check above lets a piece that stops early pass; this one catches it, and an empty or
    // overlong answer as well.
    if (out.empty() || out.back().height != end)
      co_return Fail("headers missing after height " + std::to_string(start));
  }
  co_return out;
}

vg::Awaitable<Result<std::vector<std::string>>> ReadBlocks(const rpc::NodeEndpoint& node, int64_t from, int64_t to,
                                                           bool detail) {
  std::vector<std::string> out;
  for (int64_t start = from; start <= to; start += kBlockRange) {
    const int64_t end = std::min(to, start + kBlockRange - 1);
    auto read = co_await ReadBlockRange(node, start, end, detail);
    if (!read) co_return std::unexpected(read.error());
    const auto n = read->items ? read->items->size() : 0;
    // Only the number of items is compared: a piece from 201 to 250 needs 250 - 201 + 1 = 50. A
    // missing list counts as 0 and fails here, so the loop below can dereference it.
    if (static_cast<int64_t>(n) != end - start + 1) {
      co_return Fail("blocks missing after height " + std::to_string(start));
    }
    for (const auto& item : *read->items) {
      auto j = json::Marshal(item);
      if (!j) co_return std::unexpected(j.error());
      out.push_back(std::move(*j));
    }
  }
  co_return out;
}

vg::Awaitable<Result<std::optional<TxStatus>>> LookUpTx(const rpc::NodeEndpoint& node, std::string hash) {
  const rpc::QueryParm by{hash};
  rpc::TransactionDetail d;
  auto r = co_await Call(node, "Vantrel.QueryTransaction", by, d);
  if (!r) {
    // An unknown transaction is an ordinary answer, which lets WaitTx go on waiting for it; other
    // errors end the lookup.
    if (IsTxNotFound(r.error().message)) co_return std::optional<TxStatus>{};
    co_return std::unexpected(r.error());
  }
  TxStatus s;
  s.txHash = std::move(hash);
  s.Include(d.height, d.index, d.blockTime, d.receipt ? d.receipt->ty : 0);
  co_return s;
}

}  // namespace vg::chain
