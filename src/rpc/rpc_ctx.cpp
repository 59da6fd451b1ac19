/*
 * Writes the failure lines of every RpcCtx instantiation through one shared logger, so the
 * template's header needs no log include.
 */
#include "rpc/rpc_ctx.hpp"

#include "app/log.hpp"

namespace vg::rpc::detail {
namespace {

// The call context's logger (clog of the common package).
const log::Logger& clog() {
  static const log::Logger logger("common");
  return logger;
}

}  // namespace

void LogCallError(const Error& e) { clog().Error("rpc.Call have err:" + e.message); }
void LogCallbackError(const Error& e) { clog().Error("rpc.CallBack have err:" + e.message); }
void LogMarshalError(const Error& e) { clog().Error("MarshalIndent have err:" + e.message); }
// Logs the error itself, so callers only have to pass it on.
Error NoConverter() {
  Error e{"no result converter set"};
  LogCallbackError(e);
  return e;
}
void PrintCallError(const Error& e) { log::PrintErr(e.message); }

}  // namespace vg::rpc::detail
