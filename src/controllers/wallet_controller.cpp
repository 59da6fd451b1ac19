#include "controllers/wallet_controller.hpp"

#include <limits>
#include <string>

#include "app/log.hpp"
#include "controllers/ledger_helpers.hpp"
#include "models/models.hpp"
#include "rpc/ledger_requests.hpp"
#include "rpc/records.hpp"

namespace vg::controllers {

using ledger::NodeUrl;
using ledger::Reply;

http::Answer WalletController::Lock(http::Context&) {
  rpc::RpcCtx<rpc::NoParams, rpc::Reply> ctx(NodeUrl(), "Vantrel.Lock");
  return Reply(ctx);
}

http::Answer WalletController::UnLock(http::Context& c) {
  std::string pwd = c.Header("pwd");
  int64_t timeout = ledger::IntOrBound(c.Header("timeOut"), std::numeric_limits<int64_t>::min(),
                                       std::numeric_limits<int64_t>::max());
  std::string scope = c.Header("scope");
  bool ticket = false;
  if (scope == "ticket") {
    ticket = true;
  } else if (scope != "wallet") {
    log::Print("unlock scope code wrong: wallet or ticket");
    return http::Nothing();
  }
  rpc::RpcCtx<rpc::types::WalletUnLock, rpc::Reply> ctx(NodeUrl(), "Vantrel.UnLock",
                                                        {std::move(pwd), timeout, ticket});
  return Reply(ctx);
}

http::Answer WalletController::ModifyPwd(http::Context& c) {
  std::string oldPwd = c.Header("oldPwd");
  std::string newPwd = c.Header("newPwd");
  if (oldPwd.empty() || newPwd.empty() || oldPwd == newPwd) return http::BadRequest();
  rpc::RpcCtx<rpc::types::ReqWalletSetPasswd, rpc::Reply> ctx(NodeUrl(), "Vantrel.SetPasswd",
                                                              {std::move(oldPwd), std::move(newPwd)});
  return Reply(ctx);
}

http::Answer WalletController::MergeBalance(http::Context& c) {
  std::string to = c.Header("toAddr");
  if (to.empty()) return http::BadRequest();
  rpc::RpcCtx<rpc::types::ReqWalletMergeBalance, rpc::ReplyHashes> ctx(NodeUrl(), "Vantrel.MergeBalance",
                                                                       {std::move(to)});
  return Reply(ctx);
}

http::Answer WalletController::WalletStatus(http::Context&) {
  rpc::RpcCtx<rpc::NoParams, rpc::WalletStatus> ctx(NodeUrl(), "Vantrel.GetWalletStatus");
  return Reply(ctx);
}

http::Answer WalletController::WalletListTxs(http::Context& c) {
  rpc::ReqWalletTransactionList param{c.GetString("txHash"), ledger::Int32Input(c, "count"),
                                      ledger::Int32Input(c, "dir")};
  rpc::RpcCtx<rpc::ReqWalletTransactionList, rpc::WalletTxDetails, models::WalletTxDetailsResult> ctx(
      NodeUrl(), "Vantrel.WalletTxList", std::move(param));
  ctx.SetResultCb(models::ParseWalletTxListRes);
  return Reply(ctx);
}

}  // namespace vg::controllers
