#include "controllers/wallet_controller.hpp"

#include <limits>
#include <string>

#include "app/log.hpp"
#include "controllers/input_limits.hpp"
#include "controllers/ledger_helpers.hpp"
#include "convert/convert.hpp"
#include "rpc/ledger_requests.hpp"
#include "rpc/records.hpp"

namespace vg::controllers {

Action WalletController::Lock(http::Context&) {
  rpc::RpcCtx<rpc::NoParams, rpc::CommandReply> ctx(s.node, "Vantrel.Lock");
  return AnswerOf(std::move(ctx));
}

Action WalletController::UnLock(http::Context& c) {
  std::string pwd = c.Header("pwd");
  if (pwd.size() > kMaxPassword) return vg::Ready(http::BadRequest());
  int64_t timeout = IntOrBound(c.Header("timeOut"), std::numeric_limits<int64_t>::min(),
                               std::numeric_limits<int64_t>::max());
  std::string scope = c.Header("scope");
  bool ticket = false;
  if (scope == "ticket") {
    ticket = true;
  } else if (scope != "wallet") {
    log::Print("unlock scope code wrong: wallet or ticket");
    return vg::Ready(http::Nothing());
  }
  rpc::RpcCtx<rpc::types::WalletUnLock, rpc::CommandReply> ctx(s.node, "Vantrel.UnLock",
                                                               {std::move(pwd), timeout, ticket});
  return AnswerOf(std::move(ctx));
}

Action WalletController::ModifyPwd(http::Context& c) {
  std::string oldPwd = c.Header("oldPwd");
  std::string newPwd = c.Header("newPwd");
  if (oldPwd.empty() || newPwd.empty() || oldPwd == newPwd || oldPwd.size() > kMaxPassword ||
      newPwd.size() > kMaxPassword)
    return vg::Ready(http::BadRequest());
  rpc::RpcCtx<rpc::types::ReqWalletSetPasswd, rpc::CommandReply> ctx(s.node, "Vantrel.SetPasswd",
                                                                     {std::move(oldPwd), std::move(newPwd)});
  return AnswerOf(std::move(ctx));
}

Action WalletController::MergeBalance(http::Context& c) {
  std::string to = c.Header("toAddr");
  if (to.empty() || to.size() > kMaxAddress) return vg::Ready(http::BadRequest());
  rpc::RpcCtx<rpc::types::ReqWalletMergeBalance, rpc::ReplyHashes> ctx(s.node, "Vantrel.MergeBalance", {std::move(to)});
  return AnswerOf(std::move(ctx));
}

Action WalletController::WalletStatus(http::Context&) {
  rpc::RpcCtx<rpc::NoParams, rpc::WalletStatus> ctx(s.node, "Vantrel.GetWalletStatus");
  return AnswerOf(std::move(ctx));
}

Action WalletController::WalletListTxs(http::Context& c) {
  if (c.GetView("txHash").size() > kMaxHash) return vg::Ready(http::BadRequest());
  rpc::ReqWalletTransactionList param{c.GetString("txHash"), Int32Input(c, "count"), Int32Input(c, "dir")};
  rpc::RpcCtx<rpc::ReqWalletTransactionList, rpc::WalletTxDetails, convert::WalletTxDetailsResult> ctx(
      s.node, "Vantrel.WalletTxList", std::move(param));
  ctx.SetResultCb(convert::ParseWalletTxListRes);
  return AnswerOf(std::move(ctx));
}

}  // namespace vg::controllers
