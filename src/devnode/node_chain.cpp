// Block, header, peer and transaction lookups.
#include <algorithm>

#include "devnode/node.hpp"
#include "ledger/common/common.hpp"

namespace vg::devnode {

namespace {

// Both ends are inclusive. A Range returned by CheckRange satisfies 0 <= start <= end <= tip, so
// callers may index blocks_ with it without further checks.
struct Range {
  int64_t start, end;
};

// A height range within the chain: start and end included, end cut to the
// tip, at most kMaxListCount blocks.
[[nodiscard]] vg::Result<Range> CheckRange(int64_t start, int64_t end, int64_t tip) {
  // A negative end needs no test of its own: once start is at least 0, such an end is below start.
  if (start < 0 || end < start) return vg::Fail("ErrStartBigThanEnd");
  if (start > tip) return vg::Fail("ErrBlockNotFound");
  // The cut comes before the count, so a request is judged by the blocks that exist. With tip 500,
  // the range 0 to 1000000 becomes 0 to 500, which is 501 blocks and passes. With tip 5000, 0 to
  // 999 passes and 0 to 1000 is refused. Cutting first also keeps the sum below from overflowing
  // on a huge end.
  end = std::min(end, tip);
  if (end - start + 1 > kMaxListCount) return vg::Fail("ErrMaxCountPerTime");
  return Range{start, end};
}

}  // namespace

// Needs at least one block in the chain, because back() on an empty vector is undefined.
vg::Result<Value> Node::GetLastHeader(const Value&) { return HeaderJson(blocks_.back()); }

vg::Result<Value> Node::GetBlockHash(const Value& p) {
  auto h = param::Int(p, "height");
  if (!h) return std::unexpected(h.error());
  // The height doubles as the index into blocks_. The sign has to be tested before the cast, which
  // would turn -1 into a huge index.
  if (*h < 0 || *h >= static_cast<int64_t>(blocks_.size())) return vg::Fail("ErrBlockNotFound");
  Object o;
  o["hash"] = Value(blocks_[static_cast<std::size_t>(*h)].hash);
  return Value(std::move(o));
}

// Finds the block by walking the chain from the start, since only transactions have a hash index.
// The cost grows with the height of the block.
vg::Result<Value> Node::GetBlockOverview(const Value& p) {
  auto hash = param::Str(p, "hash");
  if (!hash) return std::unexpected(hash.error());
  // The comparison below is an exact string match, so the client's spelling is normalised once up
  // front.
  const std::string want = NormHash(*hash);
  for (const auto& b : blocks_) {
    if (b.hash != want) continue;
    Array hashes;
    // A block stores positions in txs_ rather than transactions, so txs_ must keep its order and
    // never lose entries from the middle.
    for (auto i : b.txs) hashes.push_back(Value(txs_[i].tx.hash));
    Object o;
    o["head"] = HeaderJson(b);
    o["txCount"] = Value(static_cast<int64_t>(b.txs.size()));
    o["txHashes"] = Value(std::move(hashes));
    return Value(std::move(o));
  }
  return vg::Fail("ErrBlockNotFound");
}

vg::Result<Value> Node::GetHeaders(const Value& p) {
  auto start = param::Int(p, "start");
  auto end = param::Int(p, "end");
  auto detail = param::Bool(p, "isDetail");
  // Missing members read as zero, so a request without start and end asks for block 0 alone. Only
  // a wrong JSON type fails here.
  if (!start || !end || !detail) return vg::Fail("ErrInvalidParam");
  auto r = CheckRange(*start, *end, static_cast<int64_t>(blocks_.size()) - 1);
  if (!r) return std::unexpected(r.error());
  Array items;
  for (int64_t h = r->start; h <= r->end; ++h) items.push_back(HeaderJson(blocks_[static_cast<std::size_t>(h)]));
  Object o;
  o["items"] = Value(std::move(items));
  return Value(std::move(o));
}

vg::Result<Value> Node::GetBlocks(const Value& p) {
  auto start = param::Int(p, "start");
  auto end = param::Int(p, "end");
  auto detail = param::Bool(p, "isDetail");
  if (!start || !end || !detail) return vg::Fail("ErrInvalidParam");
  auto r = CheckRange(*start, *end, static_cast<int64_t>(blocks_.size()) - 1);
  if (!r) return std::unexpected(r.error());
  Array items;
  for (int64_t h = r->start; h <= r->end; ++h) {
    const BlockEntry& b = blocks_[static_cast<std::size_t>(h)];
    Array txs, receipts;
    // Both arrays are filled in one pass, so the receipt at position i belongs to the transaction
    // at position i.
    for (auto i : b.txs) {
      txs.push_back(TxJson(txs_[i]));
      receipts.push_back(txs_[i].receipt);
    }
    Object block;
    block["version"] = Value(0);
    block["parentHash"] = Value(b.parent_hash);
    block["txHash"] = Value(b.tx_hash);
    block["stateHash"] = Value(b.state_hash);
    block["height"] = Value(b.height);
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

// The peer list has one entry, the node itself, with the tip's header as its chain state.
vg::Result<Value> Node::GetPeerInfo(const Value&) {
  Object peer;
  peer["addr"] = Value("127.0.0.1");
  peer["port"] = Value(opt_.listen_port);
  peer["name"] = Value("devnode");
  peer["mempoolSize"] = Value(0);
  peer["self"] = Value(true);
  peer["header"] = HeaderJson(blocks_.back());
  Array peers;
  peers.push_back(Value(std::move(peer)));
  Object o;
  o["peers"] = Value(std::move(peers));
  return Value(std::move(o));
}

vg::Result<Value> Node::QueryTransaction(const Value& p) {
  auto hash = param::Str(p, "hash");
  if (!hash) return std::unexpected(hash.error());
  // The pointer leads into txs_, which may move its entries when it grows. Use it before anything
  // is committed and do not keep it.
  const TxEntry* e = FindTx(*hash);
  if (e == nullptr) return vg::Fail("ErrTxNotExist");
  // False asks for the plain form; WalletTxList passes true for the wallet form.
  return TxDetailJson(*e, false);
}

vg::Result<Value> Node::GetHexTxByHash(const Value& p) {
  auto hash = param::Str(p, "hash");
  if (!hash) return std::unexpected(hash.error());
  const TxEntry* e = FindTx(*hash);
  if (e == nullptr) return vg::Fail("ErrTxNotExist");
  return Value(ledger::common::ToHex(e->tx.encoded));
}

vg::Result<Value> Node::GetTxByAddr(const Value& p) {
  auto addr = param::Str(p, "addr");
  auto flag = param::Int(p, "flag");
  auto count = param::Int(p, "count");
  auto dir = param::Int(p, "direction");
  auto height = param::Int(p, "height");
  auto index = param::Int(p, "index");
  // Only addr is required. Left out, the other members read as zero, which means both directions
  // of transfer, the largest page and newest first.
  if (!addr || !flag || !count || !dir || !height || !index) return vg::Fail("ErrInvalidParam");
  if (addr->empty()) return vg::Fail("ErrInvalidAddress");
  // flag: 0 sent or received, 1 sent, 2 received.
  if (*flag < 0 || *flag > 2 || *count < 0 || *count > kMaxListCount) return vg::Fail("ErrInvalidParam");
  const int64_t want = *count == 0 ? kMaxListCount : *count;
  // Height 0 with index 0 counts as no position given, so the listing then starts at the end of
  // the chain that direction selects.
  const bool from_pos = *height > 0 || *index > 0;
  auto match = [&](const TxEntry& e) {
    const bool sent = e.tx.from == *addr, got = e.tx.to == *addr;
    // The test runs once per entry, so a transfer from an address to itself is listed once even
    // with flag 0.
    return *flag == 0 ? (sent || got) : *flag == 1 ? sent : got;
  };
  // direction 0: newest first, before (height, index) when given;
  // otherwise oldest first, after it.
  auto before = [&](const TxEntry& e) { return e.height < *height || (e.height == *height && e.index < *index); };
  // Both comparisons are strict, so a client can page by sending back the last height and index it
  // received. From height 7, index 0, direction 0 goes on with entries below height 7 and
  // direction 1 with entries after that position.
  auto after = [&](const TxEntry& e) { return e.height > *height || (e.height == *height && e.index > *index); };
  Array infos;
  auto take = [&](const TxEntry& e) {
    Object o;
    o["hash"] = Value(e.tx.hash);
    o["height"] = Value(e.height);
    o["index"] = Value(e.index);
    infos.push_back(Value(std::move(o)));
  };
  if (*dir == 0) {
    // Relies on txs_ being in chain order. Entries that do not match are skipped without counting
    // towards want.
    for (auto it = txs_.rbegin(); it != txs_.rend() && static_cast<int64_t>(infos.size()) < want; ++it) {
      if (match(*it) && (!from_pos || before(*it))) take(*it);
    }
  } else {
    // Any direction other than 0 ends up here.
    for (auto it = txs_.begin(); it != txs_.end() && static_cast<int64_t>(infos.size()) < want; ++it) {
      if (match(*it) && (!from_pos || after(*it))) take(*it);
    }
  }
  Object o;
  o["txInfos"] = Value(std::move(infos));
  return Value(std::move(o));
}

}  // namespace vg::devnode
