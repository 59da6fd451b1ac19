#pragma once
// The node reads of the chain follower, each one call (ranges: one call per
// range the node takes), counted in vgate_chain_node_calls_total.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/async.hpp"
#include "base/error.hpp"
#include "chain/tx_status.hpp"
#include "convert/results.hpp"
#include "rpc/jsonclient.hpp"
#include "rpc/records.hpp"

namespace vg::chain {

// Heights of one "Vantrel.GetHeaders" or "Vantrel.GetBlocks" call at most
// (the node refuses longer ranges).
inline constexpr int64_t kHeaderRange = 1000;
inline constexpr int64_t kBlockRange = 100;

[[nodiscard]] vg::Awaitable<Result<rpc::Header>> ReadLastHeader(const rpc::NodeEndpoint& node);
// The transaction hashes of a block, from its overview by its hash.
[[nodiscard]] vg::Awaitable<Result<std::vector<std::string>>> ReadTxHashes(const rpc::NodeEndpoint& node,
                                                                           std::string block_hash);
// One block with its receipts, converted as getBlockList converts it.
[[nodiscard]] vg::Awaitable<Result<convert::BlockDetailResult>> ReadBlock(const rpc::NodeEndpoint& node,
                                                                          int64_t height);
// Headers [from, to], in order.
[[nodiscard]] vg::Awaitable<Result<std::vector<rpc::Header>>> ReadHeaders(const rpc::NodeEndpoint& node, int64_t from,
                                                                          int64_t to);
// Blocks [from, to] as getBlockList's items, compact JSON each.
[[nodiscard]] vg::Awaitable<Result<std::vector<std::string>>> ReadBlocks(const rpc::NodeEndpoint& node, int64_t from,
                                                                         int64_t to, bool detail);
// A transaction's place ("Vantrel.QueryTransaction"): nullopt when the node
// does not know it; the node's other errors fail.
[[nodiscard]] vg::Awaitable<Result<std::optional<TxStatus>>> LookUpTx(const rpc::NodeEndpoint& node, std::string hash);

// Whether a node error says the transaction is unknown to it.
bool IsTxNotFound(std::string_view message);

}  // namespace vg::chain
