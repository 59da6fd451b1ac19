#pragma once
// Messages of the credit-blacklist contract (executor "user.blacklist"):
// proto3 through ProtoFields()/EncodeTo/DecodeFrom (so ledger::types::Encode,
// Decode and Size apply), JSON through JsonFields() (json::Marshal and
// json::Unmarshal apply; BlackAction and Query have their own JSON functions
// for their one-of member).
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "base/error.hpp"
#include "json/json.hpp"
#include "ledger/types/proto.hpp"
#include "contract/proto_fields.hpp"

namespace vg::contract {

// Names the executor both for signed transactions and for queries. It is a string_view, so callers
// that need a std::string must build one, as queryOrgById does.
inline constexpr std::string_view kBlacklistExecer = "user.blacklist";

// Gives a message its wire functions by walking T::ProtoFields(). DecodeFrom assigns only the
// fields present in the input: absent ones keep the value they had, a repeated number ends with
// its last value, and a failure leaves the fields read so far in place. Decode into a fresh object
// unless merging is wanted. The defaulted comparison covers every member, including one forgotten
// in ProtoFields().
#define VG_CONTRACT_MESSAGE(T)                                                                       \
  void EncodeTo(proto::Writer& w) const { EncodeFields(*this, w); }                                  \
  [[nodiscard]] ledger::Result<void> DecodeFrom(proto::Reader& r) { return DecodeFields(*this, r); } \
  friend bool operator==(const T&, const T&) = default;

using json::Field;
using json::kOmitEmpty;

// A negative-credit record about a client.
struct Record {
  // The times are text as well, so the wire format neither checks nor normalises them.
  std::string recordId, docType, clientId, clientName, negativeType, negativeSeverity, negativeInfo, orgAddr;
  // False is the zero value and is not written, so a reader cannot tell an explicit false from a
  // field that was never set.
  bool searchable = false;
  std::string createTime, updateTime, orgId;

  // The numbers are the identity of the fields on the wire: changing one makes data already
  // encoded decode into another member or be skipped. Keep the list ascending, because
  // EncodeFields writes in tuple order. A string field's tag is number * 8 + 2, so orgId with
  // number 12 starts with byte 98.
  static constexpr auto ProtoFields() {
    return std::tuple{
        PField(1, &Record::recordId),     PField(2, &Record::docType),      PField(3, &Record::clientId),
        PField(4, &Record::clientName),   PField(5, &Record::negativeType), PField(6, &Record::negativeSeverity),
        PField(7, &Record::negativeInfo), PField(8, &Record::orgAddr),      PField(9, &Record::searchable),
        PField(10, &Record::createTime),  PField(11, &Record::updateTime),  PField(12, &Record::orgId)};
  }
  // The keys are independent of the numbers above: renaming one changes the JSON form only, and a
  // new member has to be added to both lists.
  static constexpr auto JsonFields() {
    return std::tuple{Field("recordId", &Record::recordId, kOmitEmpty),
                      Field("docType", &Record::docType, kOmitEmpty),
                      Field("clientId", &Record::clientId, kOmitEmpty),
                      Field("clientName", &Record::clientName, kOmitEmpty),
                      Field("negativeType", &Record::negativeType, kOmitEmpty),
                      Field("negativeSeverity", &Record::negativeSeverity, kOmitEmpty),
                      Field("negativeInfo", &Record::negativeInfo, kOmitEmpty),
                      Field("orgAddr", &Record::orgAddr, kOmitEmpty),
                      Field("searchable", &Record::searchable, kOmitEmpty),
                      Field("createTime", &Record::createTime, kOmitEmpty),
                      Field("updateTime", &Record::updateTime, kOmitEmpty),
                      Field("orgId", &Record::orgId, kOmitEmpty)};
  }
  VG_CONTRACT_MESSAGE(Record)
};

// A transfer of credit (the contract's own Transaction).
struct Transaction {
  // The contract controller's transfer requires from and to, and overwrites txId and both times
  // with its own values; docType stays as the request gave it.
  std::string docType, txId, from, to;
  // Signed, and not checked by the type itself: transfer refuses zero and negative values before
  // it builds an action.
  int64_t credit = 0;
  std::string createTime, updateTime;

  static constexpr auto ProtoFields() {
    return std::tuple{PField(1, &Transaction::docType),   PField(2, &Transaction::txId),
                      PField(3, &Transaction::from),      PField(4, &Transaction::to),
                      PField(5, &Transaction::credit),    PField(6, &Transaction::createTime),
                      PField(7, &Transaction::updateTime)};
  }
  static constexpr auto JsonFields() {
    return std::tuple{Field("docType", &Transaction::docType, kOmitEmpty),
                      Field("txId", &Transaction::txId, kOmitEmpty),
                      Field("from", &Transaction::from, kOmitEmpty),
                      Field("to", &Transaction::to, kOmitEmpty),
                      Field("credit", &Transaction::credit, kOmitEmpty),
                      Field("createTime", &Transaction::createTime, kOmitEmpty),
                      Field("updateTime", &Transaction::updateTime, kOmitEmpty)};
  }
  static constexpr auto JsonDocs() {
    return std::array{json::KeyDoc{"txId", {.description = "Set by the service"}},
                      json::KeyDoc{"from", {.required = true}}, json::KeyDoc{"to", {.required = true}},
                      json::KeyDoc{"credit", {.required = true, .minimum = 1}}};
  }
  VG_CONTRACT_MESSAGE(Transaction)
};

struct Org {
  std::string docType, orgId, orgName, orgAddr;
  // A zero is not written, yet it survives a round trip because a fresh Org starts at 0.
  int64_t orgCredit = 0;
  std::string createTime, updateTime;

  static constexpr auto ProtoFields() {
    return std::tuple{PField(1, &Org::docType),   PField(2, &Org::orgId),     PField(3, &Org::orgName),
                      PField(4, &Org::orgAddr),   PField(5, &Org::orgCredit), PField(6, &Org::createTime),
                      PField(7, &Org::updateTime)};
  }
  static constexpr auto JsonFields() {
    return std::tuple{
        Field("docType", &Org::docType, kOmitEmpty),      Field("orgId", &Org::orgId, kOmitEmpty),
        Field("orgName", &Org::orgName, kOmitEmpty),      Field("orgAddr", &Org::orgAddr, kOmitEmpty),
        Field("orgCredit", &Org::orgCredit, kOmitEmpty),  Field("createTime", &Org::createTime, kOmitEmpty),
        Field("updateTime", &Org::updateTime, kOmitEmpty)};
  }
  static constexpr auto JsonDocs() {
    return std::array{json::KeyDoc{"orgId", {.required = true}}, json::KeyDoc{"orgName", {.required = true}},
                      json::KeyDoc{"orgAddr", {.description = "Set by the service"}}};
  }
  VG_CONTRACT_MESSAGE(Org)
};

// Travels only as the `ac` member of BlackAction, under field number 5.
struct Agency {
  std::string name, addr;
  int64_t credit = 0, issueCredit = 0;
  std::string createTime, updateTime;

  // credit (3) and issueCredit (4) have the same type, so no compile error would reveal them being
  // swapped.
  static constexpr auto ProtoFields() {
    return std::tuple{PField(1, &Agency::name),        PField(2, &Agency::addr),       PField(3, &Agency::credit),
                      PField(4, &Agency::issueCredit), PField(5, &Agency::createTime), PField(6, &Agency::updateTime)};
  }
  static constexpr auto JsonFields() {
    return std::tuple{Field("name", &Agency::name, kOmitEmpty),
                      Field("addr", &Agency::addr, kOmitEmpty),
                      Field("credit", &Agency::credit, kOmitEmpty),
                      Field("issueCredit", &Agency::issueCredit, kOmitEmpty),
                      Field("createTime", &Agency::createTime, kOmitEmpty),
                      Field("updateTime", &Agency::updateTime, kOmitEmpty)};
  }
  VG_CONTRACT_MESSAGE(Agency)
};

// Serves two wrappers: BlackAction carries it as `user` and Query as `loginCheck`, both under
// number 6. A change to its fields therefore alters both messages.
struct User {
  std::string userName, userId, orgId, passWord, createTime, updateTime;

  static constexpr auto ProtoFields() {
    return std::tuple{PField(1, &User::userName), PField(2, &User::userId),     PField(3, &User::orgId),
                      PField(4, &User::passWord), PField(5, &User::createTime), PField(6, &User::updateTime)};
  }
  static constexpr auto JsonFields() {
    return std::tuple{
        Field("userName", &User::userName, kOmitEmpty),     Field("userId", &User::userId, kOmitEmpty),
        Field("orgId", &User::orgId, kOmitEmpty),           Field("passWord", &User::passWord, kOmitEmpty),
        Field("createTime", &User::createTime, kOmitEmpty), Field("updateTime", &User::updateTime, kOmitEmpty)};
  }
  VG_CONTRACT_MESSAGE(User)
};

// queryOrgById fills this from a request header and sends its JSON as the query payload directly,
// without a Query around it.
struct QueryOrgParam {
  std::string orgId;
  static constexpr auto ProtoFields() { return std::tuple{PField(1, &QueryOrgParam::orgId)}; }
  static constexpr auto JsonFields() { return std::tuple{Field("orgId", &QueryOrgParam::orgId, kOmitEmpty)}; }
  VG_CONTRACT_MESSAGE(QueryOrgParam)
};

// Three independent selectors. The type does not require exactly one of them to be set, so that
// choice is left to whoever fills it.
struct QueryTransactionParam {
  std::string byTxId, byToAddr, byFromAddr;
  static constexpr auto ProtoFields() {
    return std::tuple{PField(1, &QueryTransactionParam::byTxId), PField(2, &QueryTransactionParam::byToAddr),
                      PField(3, &QueryTransactionParam::byFromAddr)};
  }
  static constexpr auto JsonFields() {
    return std::tuple{Field("byTxId", &QueryTransactionParam::byTxId, kOmitEmpty),
                      Field("byToAddr", &QueryTransactionParam::byToAddr, kOmitEmpty),
                      Field("byFromAddr", &QueryTransactionParam::byFromAddr, kOmitEmpty)};
  }
  VG_CONTRACT_MESSAGE(QueryTransactionParam)
};

// As with the transaction parameters, both selectors may be set or empty as far as this type is
// concerned.
struct QueryRecordParam {
  std::string byRecordId, byClientName;
  static constexpr auto ProtoFields() {
    return std::tuple{PField(1, &QueryRecordParam::byRecordId), PField(2, &QueryRecordParam::byClientName)};
  }
  static constexpr auto JsonFields() {
    return std::tuple{Field("byRecordId", &QueryRecordParam::byRecordId, kOmitEmpty),
                      Field("byClientName", &QueryRecordParam::byClientName, kOmitEmpty)};
  }
  VG_CONTRACT_MESSAGE(QueryRecordParam)
};

// Carried by Query as delRecord (4); BlackAction has no alternative for it.
struct DeleteRecordParam {
  std::string orgId, recordId;
  static constexpr auto ProtoFields() {
    return std::tuple{PField(1, &DeleteRecordParam::orgId), PField(2, &DeleteRecordParam::recordId)};
  }
  static constexpr auto JsonFields() {
    return std::tuple{Field("orgId", &DeleteRecordParam::orgId, kOmitEmpty),
                      Field("recordId", &DeleteRecordParam::recordId, kOmitEmpty)};
  }
  VG_CONTRACT_MESSAGE(DeleteRecordParam)
};

struct QueryKeyParam {
  // The capital K is part of the JSON key too, so renaming the member and its key together changes
  // the JSON form.
  std::string Key;
  static constexpr auto ProtoFields() { return std::tuple{PField(1, &QueryKeyParam::Key)}; }
  static constexpr auto JsonFields() { return std::tuple{Field("Key", &QueryKeyParam::Key, kOmitEmpty)}; }
  VG_CONTRACT_MESSAGE(QueryKeyParam)
};

#undef VG_CONTRACT_MESSAGE

// An action of the contract: funcName and at most one member of `value`.
struct BlackAction {
  // Nothing ties this name to the alternative held in `value`; the caller must keep them matched,
  // as the contract controller does with "createOrg" and an Org, or "transfer" and a Transaction.
  std::string funcName;
  // rc (1), or (3), tr (4), ac (5), user (6)
  std::variant<std::monostate, Record, Org, Transaction, Agency, User> value;

  // The set member, or nullptr when another (or none) is set.
  const Record* GetRc() const { return std::get_if<Record>(&value); }
  // The alternative's position is not its field number: Org is at index 2 but has number 3, and
  // Transaction is at index 3 with number 4. Code that needs the number must use ValueField(), not
  // value.index().
  const Org* GetOr() const { return std::get_if<Org>(&value); }
  const Transaction* GetTr() const { return std::get_if<Transaction>(&value); }
  const Agency* GetAc() const { return std::get_if<Agency>(&value); }
  const User* GetUser() const { return std::get_if<User>(&value); }
  // Field number of the set member; 0 for none.
  uint32_t ValueField() const;

  // funcName first, then the set member, whatever their numbers.
  void EncodeTo(proto::Writer& w) const;
  // Any order; of several members the last read wins.
  [[nodiscard]] ledger::Result<void> DecodeFrom(proto::Reader& r);
  // Equal when the names match and both hold the same alternative with equal contents; two actions
  // with no member set compare equal there.
  friend bool operator==(const BlackAction&, const BlackAction&) = default;
};

// A read-only query: PrivateKey and at most one member of `value`.
struct Query {
  // Stands outside the variant, so it is available whichever member is set, or none.
  std::string PrivateKey;
  // queryOrg (1), queryTransaction (2), queryRecord (3), delRecord (4),
  // loginCheck (6), queryKey (7)
  std::variant<std::monostate, QueryOrgParam, QueryTransactionParam, QueryRecordParam, DeleteRecordParam, User,
               QueryKeyParam>
      value;

  // The getters point into `value`; assigning another member to it invalidates a pointer taken
  // earlier.
  const QueryOrgParam* GetQueryOrg() const { return std::get_if<QueryOrgParam>(&value); }
  const QueryTransactionParam* GetQueryTransaction() const { return std::get_if<QueryTransactionParam>(&value); }
  const QueryRecordParam* GetQueryRecord() const { return std::get_if<QueryRecordParam>(&value); }
  const DeleteRecordParam* GetDelRecord() const { return std::get_if<DeleteRecordParam>(&value); }
  // Looked up by type, which works because User occurs once in the variant. A second member of
  // type User would make this std::get_if ill-formed.
  const User* GetLoginCheck() const { return std::get_if<User>(&value); }
  const QueryKeyParam* GetQueryKey() const { return std::get_if<QueryKeyParam>(&value); }
  // The first four alternatives have equal index and number, but 5 is not used: User at index 5
  // has number 6 and QueryKeyParam at index 6 has number 7.
  uint32_t ValueField() const;

  // Declared by hand because the field-list helpers accept only strings, bools and integers; a
  // variant listed with PField would stop the build at their static_assert.
  void EncodeTo(proto::Writer& w) const;
  [[nodiscard]] ledger::Result<void> DecodeFrom(proto::Reader& r);
  friend bool operator==(const Query&, const Query&) = default;
};

// JSON of the one-of messages: the member under its field name. Reading
// fails when more than one member is given.
[[nodiscard]] vg::Result<std::string> MarshalJson(const BlackAction& a);
// Stricter than the wire form, where DecodeFrom accepts several members and keeps the last.
[[nodiscard]] vg::Result<void> UnmarshalJson(std::string_view text, BlackAction& a);
[[nodiscard]] vg::Result<std::string> MarshalJson(const Query& q);
[[nodiscard]] vg::Result<void> UnmarshalJson(std::string_view text, Query& q);

}  // namespace vg::contract
