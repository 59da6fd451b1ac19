#pragma once
// Shared steps of the ledger actions: the answer of a call context, and
// number inputs that never fail.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "controllers/services.hpp"
#include "http/answer.hpp"
#include "http/context.hpp"
#include "rpc/rpc_ctx.hpp"

namespace vg::controllers {

// Pass-through of the indented result, or Error text with the message (the
// call context has logged it). The context moves into the wait, so an
// action that only makes it returns this without being a coroutine itself
// (one frame fewer per request).
template <class P, class R, class Out>
Action AnswerOf(rpc::RpcCtx<P, R, Out> ctx) {
  auto bytes = ctx.ReplyData(co_await ctx.Call());
  if (!bytes) co_return http::ErrorText(bytes.error().message);
  co_return http::PassThrough(std::move(*bytes));
}

// A signed decimal integer: its value, the nearest bound when it lies beyond
// [lo, hi], and 0 for any other text (empty included).
inline int64_t IntOrBound(std::string_view s, int64_t lo, int64_t hi) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
  }
  // Accumulate as a negative number so that the minimum fits.
  int64_t v = 0;
  const int64_t bound = neg ? lo : -hi;
  for (char c : s) {
    int d = c - '0';
    if (v < (bound + d) / 10) return neg ? lo : hi;
    v = v * 10 - d;
    if (v < bound) return neg ? lo : hi;
  }
  return neg ? v : -v;
}

inline int32_t Int32Input(const http::Context& ctx, std::string_view name) {
  if (auto v = ctx.GetInt32(name)) return *v;
  return static_cast<int32_t>(
      IntOrBound(ctx.GetString(name), std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

inline int64_t Int64Input(const http::Context& ctx, std::string_view name) {
  if (auto v = ctx.GetInt64(name)) return *v;
  return IntOrBound(ctx.GetString(name), std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
}

}  // namespace vg::controllers
