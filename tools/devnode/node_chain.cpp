// Block, header, peer and transaction lookups.
#include <algorithm>

#include "devnode/node.hpp"
#include "ledger/common/common.hpp"

namespace vg::devnode {

namespace {

// Both ends are heights and both are inclusive, so a range of one block has start equal to end.
// CheckRange builds it with start no lower than the first kept height and end no higher than the
// tip.
struct Range {
  int64_t start, end;
};

// A height range within the kept chain: start and end included, end cut to
// the tip, at most kMaxListCount blocks. Pruned heights are not found, as
// heights beyond the tip.
[[nodiscard]] vg::Result<Range> CheckRange(int64_t start, int64_t end, int64_t first, int64_t tip) {
  if (start < 0 || end < start) return vg::Fail("ErrStartBigThanEnd");
  // This must run before the cut below: with start known to be at most tip, cutting end to tip
  // can't bring it under start.
  if (start > tip || start < first) return vg::Fail("ErrBlockNotFound");
  end = std::min(end, tip);
  // Counted after the cut, so a far end costs nothing: with a tip of 12, asking for 0 to 1000000
  // counts as 13 blocks.
  if (end - start + 1 > kMaxListCount) return vg::Fail("ErrMaxCountPerTime");
  return Range{start, end};
}

}  // namespace

// Needs at least one block in blocks_, since back() on an empty container is undefined. A block
// doesn't carry its height, so Tip() is passed along with it.
vg::Result<Value> Node::GetLastHeader(const Value&) { return HeaderJson(blocks_.back(), Tip()); }

vg::Result<Value> Node::GetBlockHash(const Value& p) {
  auto h = param::Int(p, "height");
  if (!h) return std::unexpected(h.error());
  const Block* b = BlockAt(*h);
  if (b == nullptr) return vg::Fail("ErrBlockNotFound");
  Object o;
  o["hash"] = Value(HashHex(b->hash));
  return Value(std::move(o));
}

// Walks the kept blocks one by one and compares hashes, so the cost grows with the number kept.
vg::Result<Value> Node::GetBlockOverview(const Value& p) {
  auto hash = param::Str(p, "hash");
  if (!hash) return std::unexpected(hash.error());
  const auto want = ParseHash(*hash);
  // Text that is no hash gets the same answer as a hash that belongs to no kept block.
  if (!want) return vg::Fail("ErrBlockNotFound");
  for (std::size_t i = 0; i < blocks_.size(); ++i) {
    const Block& b = blocks_[i];
    if (b.hash != *want) continue;
    Array hashes;
    hashes.push_back(Value(HashHex(b.txid)));
    Object o;
    // The height comes from the position: with first_height_ at 8, the block at index 2 has height
    // 10.
    o["head"] = HeaderJson(b, first_height_ + static_cast<int64_t>(i));
    o["txCount"] = Value(1);
    o["txHashes"] = Value(std::move(hashes));
    return Value(std::move(o));
  }
  return vg::Fail("ErrBlockNotFound");
}

// isDetail is read only so that a malformed one is refused; the headers are the same either way.
vg::Result<Value> Node::GetHeaders(const Value& p) {
  auto start = param::Int(p, "start");
  auto end = param::Int(p, "end");
  auto detail = param::Bool(p, "isDetail");
  if (!start || !end || !detail) return vg::Fail("ErrInvalidParam");
  auto r = CheckRange(*start, *end, first_height_, Tip());
  if (!r) return std::unexpected(r.error());
  Array items;
  // BlockAt can return null, but CheckRange has already confined h to the kept heights, so the
  // result is used without a test. Keep the two together.
  for (int64_t h = r->start; h <= r->end; ++h) items.push_back(HeaderJson(*BlockAt(h), h));
  Object o;
  o["items"] = Value(std::move(items));
  return Value(std::move(o));
}

vg::Result<Value> Node::GetBlocks(const Value& p) {
  auto start = param::Int(p, "start");
  auto end = param::Int(p, "end");
  auto detail = param::Bool(p, "isDetail");
  if (!start || !end || !detail) return vg::Fail("ErrInvalidParam");
  auto r = CheckRange(*start, *end, first_height_, Tip());
  if (!r) return std::unexpected(r.error());
  Array items;
  for (int64_t h = r->start; h <= r->end; ++h) {
    const Block& b = *BlockAt(h);
    // A block keeps its transaction only in encoded form, so it is decoded for each answer. If
    // that fails, an empty transaction is shown and the rest of the list still goes out.
    const glue::Tx tx = glue::Decode(b.encoded).value_or(glue::Tx{});
    Array txs, receipts;
    txs.push_back(TxJson(tx, b));
    receipts.push_back(ReceiptJson(b));
    Object block;
    block["version"] = Value(0);
    block["parentHash"] = Value(HashHex(b.parent_hash));
    block["txHash"] = Value(HashHex(b.tx_hash));
    block["stateHash"] = Value(HashHex(b.state_hash));
    block["height"] = Value(h);
    block["blockTime"] = Value(b.block_time);
    block["txs"] = Value(std::move(txs));
    Object item;
    item["block"] = Value(std::move(block));
    // Receipts only come with the detail.
    item["recipts"] = *detail ? Value(std::move(receipts)) : Value(nullptr);
    items.push_back(Value(std::move(item)));
  }
  Object o;
  o["items"] = Value(std::move(items));
  return Value(std::move(o));
}

// The list has one entry, the node itself. The port is the one from the options, and the header is
// that of the tip.
vg::Result<Value> Node::GetPeerInfo(const Value&) {
  Object peer;
  peer["addr"] = Value("127.0.0.1");
  peer["port"] = Value(opt_.listen_port);
  peer["name"] = Value("devnode");
  peer["mempoolSize"] = Value(0);
  peer["self"] = Value(true);
  peer["header"] = HeaderJson(blocks_.back(), Tip());
  Array peers;
  peers.push_back(Value(std::move(peer)));
  Object o;
  o["peers"] = Value(std::move(peers));
  return Value(std::move(o));
}

vg::Result<Value> Node::QueryTransaction(const Value& p) {
  auto hash = param::Str(p, "hash");
  if (!hash) return std::unexpected(hash.error());
  const auto h = FindTx(*hash);
  // A transaction whose block was pruned gives this error too, as if it had never been sent.
  if (!h) return vg::Fail("ErrTxNotExist");
  return TxDetailJson(*BlockAt(*h), *h, false);
}

vg::Result<Value> Node::GetHexTxByHash(const Value& p) {
  auto hash = param::Str(p, "hash");
  if (!hash) return std::unexpected(hash.error());
  const auto h = FindTx(*hash);
  if (!h) return vg::Fail("ErrTxNotExist");
  // The kept encoding goes out unchanged apart from the hex, so a client gets back the bytes it
  // sent.
  return Value(ledger::common::ToHex(BlockAt(*h)->encoded));
}

// Scans the kept blocks from one end, filters by address and position, and stops once enough are
// taken. The position only filters and doesn't move the start of the scan.
vg::Result<Value> Node::GetTxByAddr(const Value& p) {
  auto addr = param::Str(p, "addr");
  auto flag = param::Int(p, "flag");
  auto count = param::Int(p, "count");
  auto dir = param::Int(p, "direction");
  auto height = param::Int(p, "height");
  auto index = param::Int(p, "index");
  if (!addr || !flag || !count || !dir || !height || !index) return vg::Fail("ErrInvalidParam");
  if (addr->empty()) return vg::Fail("ErrInvalidAddress");
  // flag: 0 sent or received, 1 sent, 2 received.
  if (*flag < 0 || *flag > 2 || *count < 0 || *count > kMaxListCount) return vg::Fail("ErrInvalidParam");
  const int64_t want = *count == 0 ? kMaxListCount : *count;
  // Height 0 with index 0 means no position was given, so the list then starts at the end of the
  // chain that the direction names.
  const bool from_pos = *height > 0 || *index > 0;
  auto match = [&](const Block& b) {
    const bool sent = b.from == *addr, got = b.to == *addr;
    return *flag == 0 ? (sent || got) : *flag == 1 ? sent : got;
  };
  // direction 0: newest first, before (height, index) when given;
  // otherwise oldest first, after it. Each block holds one transaction, at index 0.
  auto before = [&](int64_t h) { return h < *height || (h == *height && 0 < *index); };
  // With index 0, the block at the given height is left out in both directions, so the last entry
  // of one page can be passed as the position for the next. With height 5 and index 1, before()
  // does let block 5 in.
  auto after = [&](int64_t h) { return h > *height || (h == *height && 0 > *index); };
  Array infos;
  auto take = [&](const Block& b, int64_t h) {
    Object o;
    o["hash"] = Value(HashHex(b.txid));
    o["height"] = Value(h);
    o["index"] = Value(0);
    infos.push_back(Value(std::move(o)));
  };
  const int64_t n = static_cast<int64_t>(blocks_.size());
  for (int64_t k = 0; k < n && static_cast<int64_t>(infos.size()) < want; ++k) {
    // k counts steps and i is the place in blocks_: with five blocks, direction 0 visits 4, 3, 2,
    // 1, 0, and other directions visit 0 to 4.
    const int64_t i = *dir == 0 ? n - 1 - k : k;
    const int64_t h = first_height_ + i;
    const Block& b = blocks_[static_cast<std::size_t>(i)];
    if (match(b) && (!from_pos || (*dir == 0 ? before(h) : after(h)))) take(b, h);
  }
  Object o;
  o["txInfos"] = Value(std::move(infos));
  return Value(std::move(o));
}

}  // namespace vg::devnode
