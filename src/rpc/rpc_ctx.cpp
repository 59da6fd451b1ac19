/*
 * Holds the log and standard error output of RpcCtx outside its template. NoConverter logs its
 * error before returning it, so callers must not log it again.
 */
#include "rpc/rpc_ctx.hpp"

#include "rpc/log.hpp"

namespace vg::rpc::detail {

void LogCallError(const Error& e) { Log().Error("rpc.Call have err:" + e.message); }
void LogCallbackError(const Error& e) { Log().Error("rpc.CallBack have err:" + e.message); }
void LogMarshalError(const Error& e) { Log().Error(json::MarshalIndentErrorLine(e)); }
Error NoConverter() {
  Error e{"no result converter set"};
  LogCallbackError(e);
  return e;
}
void PrintCallError(const Error& e) { log::PrintErr(e.message); }

}  // namespace vg::rpc::detail
