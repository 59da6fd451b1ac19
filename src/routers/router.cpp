#include "routers/router.hpp"

#include "controllers/account_controller.hpp"
#include "controllers/block_controller.hpp"
#include "controllers/contract_controller.hpp"
#include "controllers/peer_controller.hpp"
#include "controllers/server_controller.hpp"
#include "controllers/task_controller.hpp"
#include "controllers/tx_controller.hpp"
#include "controllers/wallet_controller.hpp"

namespace vg::routers {
namespace {

using namespace vg::controllers;

// A fresh controller per request, dropped after the action.
template <class C, Action (C::*A)(http::Context&)>
Action Call(http::Context& ctx, Services& services) {
  C controller{services};
  co_return co_await (controller.*A)(ctx);
}

#define VG_ROUTE(path, methods, C, A, key) \
  Route { "/v1" path, methods, #C, #A, key, &Call<C, &C::A> }

const Route kRoutes[] = {
    VG_ROUTE("/account/getAccounts", "GET", AccountController, GetAccounts, "getAccounts"),
    VG_ROUTE("/account/createAccount", "POST", AccountController, CreateAccount, "createAccount"),
    VG_ROUTE("/account/transfer", "POST", AccountController, Transfer, "transfer"),
    VG_ROUTE("/account/setLabel", "PUT", AccountController, SetLabel, "setLabel"),
    VG_ROUTE("/account/getBalance", "GET", AccountController, GetBalance, "getBalance"),
    VG_ROUTE("/account/importKey", "PUT", AccountController, ImportKey, "importKey"),
    VG_ROUTE("/wallet/lock", "POST", WalletController, Lock, "lock"),
    VG_ROUTE("/wallet/unLock", "POST", WalletController, UnLock, "unlock"),
    VG_ROUTE("/wallet/mergeBalance", "POST", WalletController, MergeBalance, "mergeBalance"),
    VG_ROUTE("/wallet/walletStatus", "GET", WalletController, WalletStatus, "walletStatus"),
    VG_ROUTE("/wallet/walletListTxs", "GET", WalletController, WalletListTxs, "walletListTxs"),
    VG_ROUTE("/wallet/modifyPwd", "PUT", WalletController, ModifyPwd, "modifyPwd"),
    VG_ROUTE("/peer/getPeers", "GET", PeerController, GetPeers, "getPeers"),
    VG_ROUTE("/block/getLastHeader", "GET", BlockController, GetLastHeader, "getLastHeader"),
    VG_ROUTE("/block/getBlockHashByHeight", "GET", BlockController, GetBlockHashByHeight, "getBlockHashByHeight"),
    VG_ROUTE("/block/getBlockViewByHash", "GET", BlockController, GetBlockViewByHash, "getBlockViewByHash"),
    VG_ROUTE("/block/getBlockHeaders", "GET", BlockController, GetBlockHeaders, "getBlockHeaders"),
    VG_ROUTE("/block/getBlockList", "GET", BlockController, GetBlockList, "getBlockList"),
    VG_ROUTE("/tx/queryTxByHash", "GET", TxController, QueryTxByHash, "queryTxByHash"),
    VG_ROUTE("/tx/queryTxByAddr", "GET", TxController, QueryTxByAddr, "queryTxByAddr"),
    VG_ROUTE("/tx/sendTX", "POST", TxController, SendTx, "sendTx"),
    VG_ROUTE("/server/deployChain", "POST", ServerController, DeployChain, "deployChain"),
    VG_ROUTE("/server/stopChain", "POST", ServerController, StopChain, "stopChain"),
    VG_ROUTE("/server/clearChain", "POST", ServerController, ClearChain, "clearChain"),
    VG_ROUTE("/task/getTaskStatus", "GET", TaskController, GetTaskStatus, "getTaskStatus"),
    VG_ROUTE("/contract/invoke", "POST,GET", ContractController, Invoke, "invoke"),
};

#undef VG_ROUTE

}  // namespace

std::span<const Route> Routes() { return kRoutes; }

}  // namespace vg::routers
