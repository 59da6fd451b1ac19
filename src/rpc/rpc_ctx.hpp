#pragma once
// The call context through which every ledger endpoint talks to the node: one
// JSON-RPC call, an optional result converter, and the answer either as
// indented JSON bytes (ReplyData), as a value (ReplyInterface) or as the
// node's result text (RunWithoutMarshal). Every failure is logged once here.
// Each form is awaited: the call waits for the node without holding a thread.
//
// Typed: P is the parameter record (NoParams for none), R the result record
// the node's result is read into, Out the converter's result record.
//
//   // result re-encoded as received
//   rpc::RpcCtx<rpc::NoParams, rpc::Header> ctx(node, "Vantrel.GetLastHeader");
//   auto bytes = co_await ctx.ReplyData();      // Result<std::vector<std::string>>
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
//   auto hash = co_await ctx.RunWithoutMarshal();  // Result<std::string>; failure also on stderr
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

  // The answer body: the converted record (or Res, when Out is R and no
  // converter is set) as JSON indented by four spaces, in parts to be sent
  // in order (one part unless it is large; see json::MarshalIndentParts).
  // Res is used up.
  [[nodiscard]] vg::Awaitable<Result<std::vector<std::string>>> ReplyData() {
    auto called = co_await ReplyCall();
    co_return TakeReply(std::move(called));
  }

  // ReplyData in two steps, for a caller that awaits the call itself (a
  // frame fewer per request): the node call, then the answer body made of
  // its outcome. Every failure is logged as ReplyData logs it.
  [[nodiscard]] vg::Awaitable<Result<void>> ReplyCall() { return JSONClient(Addr).Call(Method, Params, Res); }
  [[nodiscard]] Result<std::vector<std::string>> TakeReply(Result<void> called) {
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

  // The converted record, or Res itself when no converter is set (which
  // needs Out to be R; otherwise that is an error).
  [[nodiscard]] vg::Awaitable<Result<Out>> ReplyInterface() {
    if (auto r = co_await Run(); !r) co_return std::unexpected(r.error());
    if (cb_) {
      auto out = cb_(Res);
      if (!out) detail::LogCallbackError(out.error());
      co_return out;
    }
    if constexpr (std::is_constructible_v<Out, R&&>) {
      co_return Out(std::move(Res));
    } else {
      co_return std::unexpected(detail::NoConverter());
    }
  }

  // For methods whose result is one JSON text: that text. Res and the
  // converter are not used. A failure is also written to standard error.
  [[nodiscard]] vg::Awaitable<Result<std::string>> RunWithoutMarshal() {
    std::string text;
    JSONClient client(Addr);
    auto r = co_await client.Call(Method, Params, text);
    if (!r) {
      detail::PrintCallError(r.error());
      co_return std::unexpected(r.error());
    }
    co_return text;
  }

 private:
  [[nodiscard]] vg::Awaitable<Result<void>> Run() {
    JSONClient client(Addr);
    auto r = co_await client.Call(Method, Params, Res);
    if (!r) detail::LogCallError(r.error());
    co_return r;
  }

  Callback cb_;
};

}  // namespace vg::rpc
