/*
 * Describes the parameter objects of node calls as plain structs. JSONClient::Call hands one to
 * json::Marshal, which takes keys and members from its JsonFields list, and RequestBody then
 * places the resulting object as the single entry of params. Every field carries the omit flag, so
 * a missing key is how a zero value reaches the node.
 */
#pragma once
// The ledger library's request messages as the endpoints send them over
// JSON-RPC. Their JSON keys are the messages' field names, and a
// field at its zero value (0, false, "", empty list, absent record) is left out.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "json/json.hpp"

namespace vg::rpc::types {

// Third argument of each field below; a field listed without it would go out at its zero value
// too, as those of rpc::BlockParam do.
inline constexpr auto kOmit = json::kOmitEmpty;

// An empty label gives params [{}], not the [null] that NoParams gives.
struct ReqNewAccount {
  std::string label;
  static constexpr auto JsonFields() { return std::tuple{json::Field("label", &ReqNewAccount::label, kOmit)}; }
};

struct ReqWalletSetLabel {
  std::string addr;
  std::string label;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("addr", &ReqWalletSetLabel::addr, kOmit),
                      json::Field("label", &ReqWalletSetLabel::label, kOmit)};
  }
};

struct ReqWalletImportPrivKey {
  std::string privkey;  // secret: never logged
  std::string label;
  static constexpr auto JsonFields() {
    // The debug log filter in jsonclient.cpp finds the secret by this key; under a key that is not
    // in kSecrets the value would be logged.
    return std::tuple{json::Field("privkey", &ReqWalletImportPrivKey::privkey, kOmit),
                      json::Field("label", &ReqWalletImportPrivKey::label, kOmit)};
  }
};

struct ReqBalance {
  // A plain list rather than an optional one: when empty it is not sent at all, so null and []
  // need no telling apart.
  std::vector<std::string> addresses;
  std::string execer;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("addresses", &ReqBalance::addresses, kOmit),
                      json::Field("execer", &ReqBalance::execer, kOmit)};
  }
};

struct ReqWalletSendToAddress {
  std::string from;
  std::string to;
  int64_t amount = 0;  // base units
  std::string note;
  // With isToken false and tokenSymbol empty, neither key is sent.
  bool isToken = false;
  std::string tokenSymbol;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("from", &ReqWalletSendToAddress::from, kOmit),
                      json::Field("to", &ReqWalletSendToAddress::to, kOmit),
                      json::Field("amount", &ReqWalletSendToAddress::amount, kOmit),
                      json::Field("note", &ReqWalletSendToAddress::note, kOmit),
                      json::Field("isToken", &ReqWalletSendToAddress::isToken, kOmit),
                      json::Field("tokenSymbol", &ReqWalletSendToAddress::tokenSymbol, kOmit)};
  }
};

struct WalletUnLock {
  std::string passwd;  // secret: never logged
  // 0 is not sent, so on the wire it equals a time-out that was never set.
  int64_t timeout = 0;
  bool walletOrTicket = false;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("passwd", &WalletUnLock::passwd, kOmit),
                      json::Field("timeout", &WalletUnLock::timeout, kOmit),
                      json::Field("walletOrTicket", &WalletUnLock::walletOrTicket, kOmit)};
  }
};

struct ReqWalletMergeBalance {
  std::string to;
  static constexpr auto JsonFields() { return std::tuple{json::Field("to", &ReqWalletMergeBalance::to, kOmit)}; }
};

struct ReqWalletSetPasswd {
  std::string oldPass;  // secrets: never logged
  std::string newPass;
  static constexpr auto JsonFields() {
    // kSecrets holds these names in lower case and is compared without regard to case, so oldPass
    // matches oldpass.
    return std::tuple{json::Field("oldPass", &ReqWalletSetPasswd::oldPass, kOmit),
                      json::Field("newPass", &ReqWalletSetPasswd::newPass, kOmit)};
  }
};

struct ReqInt {
  // Height 0 goes out as {}, without a height key.
  int64_t height = 0;
  static constexpr auto JsonFields() { return std::tuple{json::Field("height", &ReqInt::height, kOmit)}; }
};

// With start 0, end 10 and isDetail false the object sent is {"end":10}.
struct ReqBlocks {
  int64_t start = 0;
  int64_t end = 0;
  bool isDetail = false;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("start", &ReqBlocks::start, kOmit), json::Field("end", &ReqBlocks::end, kOmit),
                      json::Field("isDetail", &ReqBlocks::isDetail, kOmit)};
  }
};

// Only zeros are dropped: height -1 is written, height 0 is not.
struct ReqAddr {
  std::string addr;
  int32_t flag = 0;
  int32_t count = 0;
  int32_t direction = 0;
  int64_t height = 0;
  int64_t index = 0;
  static constexpr auto JsonFields() {
    return std::tuple{
        json::Field("addr", &ReqAddr::addr, kOmit),     json::Field("flag", &ReqAddr::flag, kOmit),
        json::Field("count", &ReqAddr::count, kOmit),   json::Field("direction", &ReqAddr::direction, kOmit),
        json::Field("height", &ReqAddr::height, kOmit), json::Field("index", &ReqAddr::index, kOmit)};
  }
};

}  // namespace vg::rpc::types
