/*
 * Converts BlackAction and Query, each a string plus a one-of held in a variant, to and from
 * protobuf and JSON. The variant's index ties the wire side together: it selects the field number
 * when encoding, and decoding searches the same table for the index, so alternatives and table
 * entries must stay in the same order. JSON passes through mirror structs with one optional per
 * alternative. The two forms treat several members differently: on the wire the last one wins, in
 * JSON they are an error.
 */
#include "contract/blacklist.hpp"

namespace vg::contract {

namespace {

// Wire numbers of the members of BlackAction's `value`, by variant index.
constexpr uint32_t kActionFields[] = {0, 1, 3, 4, 5, 6};
// ... and of Query's `value`.
constexpr uint32_t kQueryFields[] = {0, 1, 2, 3, 4, 6, 7};

// `numbers` needs one entry per alternative, since it is indexed without a bounds check.
template <class Variant>
void encodeMember(const Variant& value, const uint32_t* numbers, proto::Writer& w) {
  std::visit(
      [&](const auto& m) {
        // With no member set nothing is written. The compile-time test also keeps Message from
        // being instantiated for std::monostate, which is no message.
        if constexpr (!std::is_same_v<std::decay_t<decltype(m)>, std::monostate>) {
          w.Message(numbers[value.index()], m);
        }
      },
      value);
}

// Reads member I of the variant; a member read again merges into the one
// already there, as proto3 does for embedded messages.
template <size_t I, class Variant>
[[nodiscard]] ledger::Result<void> readMember(proto::Reader& r, proto::WireType wt, Variant& value) {
  if constexpr (I == 0) {
    return r.Skip(wt);  // index 0 is "none set" and has no wire number
  } else {
    // Switching to another member discards the one held before. Emplacing unconditionally would
    // also wipe the fields that a repeated member has to merge into.
    if (value.index() != I) value.template emplace<I>();
    return r.Message(wt, std::get<I>(value));
  }
}

// Decodes the one-of member whose wire number is `number`; false when the
// number is none of them.
template <class Variant, size_t... I>
bool readOneOf(proto::Reader& r, uint32_t number, proto::WireType wt, Variant& value, const uint32_t* numbers,
               ledger::Result<void>& res, std::index_sequence<I...>) {
  // The fold tries the indexes in order and stops at the first match: number 3 in kActionFields
  // matches I = 2, so alternative 2 is read. A member that fails to decode still counts as found,
  // and its error is left in `res`. Excluding I = 0 keeps the placeholder 0 from matching.
  bool found = false;
  (void)(((I != 0 && numbers[I] == number) ? (res = readMember<I>(r, wt, value), found = true) : false) || ...);
  return found;
}

// Each round must consume the whole value behind its tag, or the next tag would be read from the
// middle of it. Ordinary fields are tried first, then the one-of, and unknown numbers are skipped
// so that messages with additional fields still decode. An error ends the loop, keeping what was
// decoded up to then.
template <class T, class Variant>
[[nodiscard]] ledger::Result<void> decodeWithOneOf(T& msg, Variant& value, const uint32_t* numbers, proto::Reader& r) {
  while (!r.Done()) {
    auto tag = r.Next();
    if (!tag) return std::unexpected(tag.error());
    auto [number, wt] = *tag;
    ledger::Result<void> res;
    if (!DecodeField(msg, r, number, wt, res) &&
        !readOneOf(r, number, wt, value, numbers, res, std::make_index_sequence<std::variant_size_v<Variant>>{})) {
      res = r.Skip(wt);
    }
    if (!res) return res;
  }
  return {};
}

// The ordinary fields only, for DecodeField.
struct ActionScalars {
  // Number 2 is the gap in kActionFields. It must not appear there, because DecodeField is asked
  // first and would hide the one-of member.
  std::string funcName;
  static constexpr auto ProtoFields() { return std::tuple{PField(2, &ActionScalars::funcName)}; }
};
struct QueryScalars {
  // Likewise, 5 is the number kQueryFields leaves out.
  std::string PrivateKey;
  static constexpr auto ProtoFields() { return std::tuple{PField(5, &QueryScalars::PrivateKey)}; }
};

// JSON forms: every member an optional under its field name.
struct ActionJson {
  std::optional<Record> rc;
  std::string funcName;
  // `or` is a reserved token in C++, hence the underscore; the JSON name is still "or".
  std::optional<Org> or_;
  std::optional<Transaction> tr;
  std::optional<Agency> ac;
  std::optional<User> user;
  static constexpr auto JsonFields() {
    return std::tuple{Field("rc", &ActionJson::rc, kOmitEmpty),  Field("funcName", &ActionJson::funcName, kOmitEmpty),
                      Field("or", &ActionJson::or_, kOmitEmpty), Field("tr", &ActionJson::tr, kOmitEmpty),
                      Field("ac", &ActionJson::ac, kOmitEmpty),  Field("user", &ActionJson::user, kOmitEmpty)};
  }
};

struct QueryJson {
  std::optional<QueryOrgParam> queryOrg;
  std::optional<QueryTransactionParam> queryTransaction;
  std::optional<QueryRecordParam> queryRecord;
  std::optional<DeleteRecordParam> delRecord;
  std::string PrivateKey;
  std::optional<User> loginCheck;
  std::optional<QueryKeyParam> queryKey;
  static constexpr auto JsonFields() {
    return std::tuple{Field("queryOrg", &QueryJson::queryOrg, kOmitEmpty),
                      Field("queryTransaction", &QueryJson::queryTransaction, kOmitEmpty),
                      Field("queryRecord", &QueryJson::queryRecord, kOmitEmpty),
                      Field("delRecord", &QueryJson::delRecord, kOmitEmpty),
                      Field("PrivateKey", &QueryJson::PrivateKey, kOmitEmpty),
                      Field("loginCheck", &QueryJson::loginCheck, kOmitEmpty),
                      Field("queryKey", &QueryJson::queryKey, kOmitEmpty)};
  }
};

// Sets `value` from the one optional that is present; an error for several.
template <class Variant, class... Opt>
[[nodiscard]] vg::Result<void> pickOne(Variant& value, std::string_view what, Opt&... opts) {
  // Counted before anything is assigned, so an error leaves `value` as it was. With none present
  // it becomes monostate, clearing a member set earlier.
  int present = (0 + ... + (opts.has_value() ? 1 : 0));
  if (present > 1) return vg::Fail(std::string(what) + ": more than one member of value is set");
  value = std::monostate{};
  ((opts ? (void)(value = std::move(*opts)) : void()), ...);
  return {};
}

// Alternatives are found by type, which works only while each type occurs once in the variant; a
// second one of the same type would not compile.
template <class Variant, class T>
void putOpt(const Variant& value, std::optional<T>& out) {
  if (auto* m = std::get_if<T>(&value)) out = *m;
}

}  // namespace

// Gives 0 when no member is set.
uint32_t BlackAction::ValueField() const { return kActionFields[value.index()]; }
uint32_t Query::ValueField() const { return kQueryFields[value.index()]; }

// The string goes first even when the member has number 1; protobuf readers accept fields in any
// order.
void BlackAction::EncodeTo(proto::Writer& w) const {
  w.StringField(2, funcName);
  encodeMember(value, kActionFields, w);
}

ledger::Result<void> BlackAction::DecodeFrom(proto::Reader& r) {
  // The current name is moved in and back out, so input without field 2 keeps it, and it is
  // restored even when decoding fails.
  ActionScalars s{std::move(funcName)};
  auto res = decodeWithOneOf(s, value, kActionFields, r);
  funcName = std::move(s.funcName);
  return res;
}

void Query::EncodeTo(proto::Writer& w) const {
  w.StringField(5, PrivateKey);
  encodeMember(value, kQueryFields, w);
}

ledger::Result<void> Query::DecodeFrom(proto::Reader& r) {
  QueryScalars s{std::move(PrivateKey)};
  auto res = decodeWithOneOf(s, value, kQueryFields, r);
  PrivateKey = std::move(s.PrivateKey);
  return res;
}

// At most one putOpt call finds its type, so the JSON carries one member of the one-of or none.
vg::Result<std::string> MarshalJson(const BlackAction& a) {
  ActionJson j;
  j.funcName = a.funcName;
  putOpt(a.value, j.rc);
  putOpt(a.value, j.or_);
  putOpt(a.value, j.tr);
  putOpt(a.value, j.ac);
  putOpt(a.value, j.user);
  return json::Marshal(j);
}

vg::Result<void> UnmarshalJson(std::string_view text, BlackAction& a) {
  ActionJson j;
  if (auto r = json::Unmarshal(text, j); !r) return r;
  // Text that does not parse leaves `a` untouched. If pickOne then refuses several members,
  // funcName is already replaced while the old value remains.
  a.funcName = std::move(j.funcName);
  return pickOne(a.value, "BlackAction", j.rc, j.or_, j.tr, j.ac, j.user);
}

vg::Result<std::string> MarshalJson(const Query& q) {
  QueryJson j;
  j.PrivateKey = q.PrivateKey;
  putOpt(q.value, j.queryOrg);
  putOpt(q.value, j.queryTransaction);
  putOpt(q.value, j.queryRecord);
  putOpt(q.value, j.delRecord);
  putOpt(q.value, j.loginCheck);
  putOpt(q.value, j.queryKey);
  return json::Marshal(j);
}

vg::Result<void> UnmarshalJson(std::string_view text, Query& q) {
  QueryJson j;
  if (auto r = json::Unmarshal(text, j); !r) return r;
  q.PrivateKey = std::move(j.PrivateKey);
  // The order of the optionals has no effect, as no more than one may be present; one left out of
  // this list would be dropped without an error.
  return pickOne(q.value, "Query", j.queryOrg, j.queryTransaction, j.queryRecord, j.delRecord, j.loginCheck,
                 j.queryKey);
}

}  // namespace vg::contract
