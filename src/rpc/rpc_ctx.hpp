#pragma once
// The call context through which every ledger endpoint talks to the node: one
// JSON-RPC call (CallNode, awaited through Call()), an optional result
// converter, and the answer made of the call's outcome: indented JSON bytes
// (ReplyData), a value (ReplyInterface) or the node's result text
// (RunWithoutMarshal). Every failure is logged once here. The actions, the
// tests and the benches all await Call() themselves and hand its outcome to
// one of these, so there is one way to call the node.
//
// Typed: P is the parameter record (NoParams for none), R the result record
// the node's result is read into, Out the converter's result record.
//
//   // result re-encoded as received
//   rpc::RpcCtx<rpc::NoParams, rpc::Header> ctx(node, "Vantrel.GetLastHeader");
//   auto bytes = ctx.ReplyData(co_await ctx.Call());  // Result<std::vector<std::string>>
//
//   // result converted
//   rpc::RpcCtx<rpc::BlockParam, convert::BlockDetailsAsRead, convert::BlockDetailsResult> ctx(
//       node, "Vantrel.GetBlocks", param);
//   ctx.SetResultCb(convert::ParseBlockDetail);
//
//   // any JSON value, re-indented
//   rpc::RpcCtx<rpc::Query4Jrpc, json::Value> ctx(node, "Vantrel.Query", query);
//
//   // the node's result is one JSON text (a transaction hash)
//   rpc::RpcCtx<rpc::RawParm> ctx(node, "Vantrel.SendTransaction", rpc::RawParm{hex});
//   auto hash = ctx.RunWithoutMarshal(co_await ctx.Call());  // Result<std::string>; failure also on stderr
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/async.hpp"
#include "base/error.hpp"
#include "json/json.hpp"
#include "rpc/jsonclient.hpp"

namespace vg::rpc {

namespace detail {
// Log lines of the call context (error level, module=common).
void LogCallError(const Error& e);      // "rpc.Call have err:" + message
void LogCallbackError(const Error& e);  // "rpc.CallBack have err:" + message
void LogMarshalError(const Error& e);   // "MarshalIndent have err:" + message
// "no result converter set", logged as a callback error.
Error NoConverter();
// The message alone on standard error.
void PrintCallError(const Error& e);
}  // namespace detail

// Indent of every answer written from a node result.
inline constexpr std::string_view kReplyIndent = "    ";

template <class P = NoParams, class R = std::string, class Out = R>
class RpcCtx {
 public:
  // Takes the filled result record (it may move parts out of it) and returns
  // the converted record or an error.
  using Callback = std::function<Result<Out>(R&)>;

  const NodeEndpoint& Addr;
  std::string_view Method;  // the node method's name: a literal, which the context only points to
  P Params{};
  R Res{};

  RpcCtx(const NodeEndpoint& addr, std::string_view method, P params = P{})
      : Addr(addr), Method(method), Params(std::move(params)) {}

  void SetResultCb(Callback cb) { cb_ = std::move(cb); }

  // The node call: Method with Params, its result read into Res. Not a
  // coroutine: the caller's co_await waits in the call itself.
  [[nodiscard]] vg::Awaitable<Result<void>> Call() { return CallNode(Addr, Method, Params, Res); }

  // The answer body of the call's outcome: the converted record (or Res,
  // when Out is R and no converter is set) as JSON indented by four spaces,
  // in parts to be sent in order (one part unless it is large; see
  // json::MarshalIndentParts). Res is used up.
  [[nodiscard]] Result<std::vector<std::string>> ReplyData(Result<void> called) {
    if (!called) {
      detail::LogCallError(called.error());
      return std::unexpected(called.error());
    }
    Result<std::vector<std::string>> bytes;
    if (cb_) {
      auto out = cb_(Res);
      if (!out) {
        detail::LogCallbackError(out.error());
        return std::unexpected(out.error());
      }
      bytes = json::MarshalIndentParts(*out, kReplyIndent);
    } else if constexpr (std::is_same_v<Out, R>) {
      bytes = json::MarshalIndentParts(Res, kReplyIndent);
    } else {
      return std::unexpected(detail::NoConverter());
    }
    if (!bytes) detail::LogMarshalError(bytes.error());
    return bytes;
  }

  // The converted record of the call's outcome, or Res itself when no
  // converter is set (which needs Out to be R; otherwise that is an error).
  [[nodiscard]] Result<Out> ReplyInterface(Result<void> called) {
    if (!called) {
      detail::LogCallError(called.error());
      return std::unexpected(called.error());
    }
    if (cb_) {
      auto out = cb_(Res);
      if (!out) detail::LogCallbackError(out.error());
      return out;
    }
    if constexpr (std::is_constructible_v<Out, R&&>) {
      return Out(std::move(Res));
    } else {
      return std::unexpected(detail::NoConverter());
    }
  }

  // For methods whose result is one JSON text (R is a text): that text, Res
  // moved out. The converter is not used. A failure is written to standard
  // error, not logged.
  [[nodiscard]] Result<std::string> RunWithoutMarshal(Result<void> called) requires std::is_same_v<R, std::string> {
    if (!called) {
      detail::PrintCallError(called.error());
      return std::unexpected(called.error());
    }
    return std::move(Res);
  }

 private:
  Callback cb_;
};

}  // namespace vg::rpc
