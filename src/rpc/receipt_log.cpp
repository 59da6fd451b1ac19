/*
 * Reads a receipt log's content into one of two forms held in content_: a typed Transfer while the
 * JSON fits that shape, or a generic Value. ReadJson fills the typed form member by member; at the
 * first member that does not fit, AccountObject or TransferObject turns what was read so far into
 * a generic object and the generic reader goes on from there, so no text is read twice. TakeValue
 * and WriteJson turn the typed form back into a generic value.
 */
#include "rpc/receipt_log.hpp"

#include <utility>

namespace vg::rpc {
namespace {

using json::Object;
using json::Value;
using json::detail::Reader;

// kKept: the account is whole in its typed fields. kLeft: it is in the generic value instead, and
// the typed one is spent. kError: reading failed.
enum class Shape { kKept, kLeft, kError };

// Both build the generic value a content read in shape stands for, its
// texts moved out when the content is an rvalue.
template <class A>
Object AccountObject(A&& a) {
  // Tests presence, not value: a balance of 0 that was read is kept, one that never came is left
  // out.
  Object o;
  if (a.addr) o.emplace("addr", Value(std::forward<A>(a).addr.value()));
  if (a.balance) o.emplace("balance", Value(*a.balance));
  if (a.currency) o.emplace("currency", Value(*a.currency));
  if (a.frozen) o.emplace("frozen", Value(*a.frozen));
  return o;
}

template <class T>
Object TransferObject(T&& t) {
  Object o;
  // Each forward moves out only the member it names, so t can still be used on the next lines.
  if (t.current) o.emplace("current", Value(AccountObject(std::forward<T>(t).current.value())));
  if (t.execaddr) o.emplace("execaddr", Value(std::forward<T>(t).execaddr.value()));
  if (t.prev) o.emplace("prev", Value(AccountObject(std::forward<T>(t).prev.value())));
  return o;
}

bool ReadNumber(Reader& r, std::optional<double>& out) {
  double d = 0;
  if (!json::detail::ReadNumberValue(r, d)) return false;
  out = d;
  return true;
}

bool ReadString(Reader& r, std::optional<std::string>& out) {
  std::string s;
  if (!r.ReadString(s)) return false;
  out = std::move(s);
  return true;
}

// The account object ahead (its '{' next). kLeft: it left the shape, and
// `generic` holds the whole object as the generic reader makes it.
Shape ReadAccount(Reader& r, int depth, LogContent::Account& acc, Value& generic) {
  if (!r.BeginObject(depth)) return Shape::kError;
  std::string_view key;
  for (bool first = true;; first = false) {
    switch (r.NextKey(first, key)) {
      case Reader::Step::kEnd: return Shape::kKept;
      case Reader::Step::kError: return Shape::kError;
      case Reader::Step::kItem: break;
    }
    const char c = r.Peek();
    std::optional<double>* number = key == "currency"  ? &acc.currency
                                    : key == "balance" ? &acc.balance
                                    : key == "frozen"  ? &acc.frozen
                                                       : nullptr;
    // Key and first character must both fit. "balance":5 stays typed, while "balance":"5",
    // "balance":null or an unknown key goes to the generic branch.
    if (number && (c == '-' || json::detail::IsDigit(c))) {
      if (!ReadNumber(r, *number)) return Shape::kError;
    } else if (key == "addr" && c == '"') {
      if (!ReadString(r, acc.addr)) return Shape::kError;
    } else {
      // The key has been read but its value has not, so ParseMembers is given the key and
      // continues from that value. For {"addr":"a","frozen":null}, obj starts with addr and the
      // reader adds frozen.
      Object obj = AccountObject(std::move(acc));
      if (!r.ParseMembers(obj, key, depth + 1)) return Shape::kError;
      generic = Value(std::move(obj));
      return Shape::kLeft;
    }
  }
}

}  // namespace

bool LogContent::ReadJson(Reader& r, int depth) {
  if (r.Peek() != '{') {
    Value v;
    if (!r.ParseValue(v, depth)) return false;
    content_ = std::move(v);
    return true;
  }
  if (!r.BeginObject(depth)) return false;
  Transfer t;
  std::string_view key;
  for (bool first = true;; first = false) {
    switch (r.NextKey(first, key)) {
      // An empty object ends here too, as a Transfer without fields, and is written back as {}.
      case Reader::Step::kEnd: content_ = std::move(t); return true;
      case Reader::Step::kError: return false;
      case Reader::Step::kItem: break;
    }
    const char c = r.Peek();
    const bool prev = key == "prev";
    if ((prev || key == "current") && c == '{') {
      // A new account each time, so a repeated prev or current replaces the earlier one whole
      // instead of mixing fields.
      Account acc;
      Value generic;
      const Shape got = ReadAccount(r, depth + 1, acc, generic);
      if (got == Shape::kError) return false;
      if (got == Shape::kKept) {
        (prev ? t.prev : t.current) = std::move(acc);
        continue;
      }
      // The account left the shape, and so does the content: the rest is
      // read as the generic reader reads it.
      Object obj = TransferObject(std::move(t));
      // Assigns rather than emplaces: an earlier member of the same name may already be in obj,
      // and the later one must win.
      obj.insert_or_assign(std::string(prev ? "prev" : "current"), std::move(generic));
      // ReadAccount consumed the account's closing brace, so the next step is either a further key
      // or the end of the outer object. ParseMembers needs a key already read, which is why the
      // end is handled apart.
      switch (r.NextKey(false, key)) {
        case Reader::Step::kEnd: break;
        case Reader::Step::kError: return false;
        case Reader::Step::kItem:
          if (!r.ParseMembers(obj, key, depth + 1)) return false;
          break;
      }
      content_ = Value(std::move(obj));
      return true;
    }
    if (key == "execaddr" && c == '"') {
      if (!ReadString(r, t.execaddr)) return false;
      continue;
    }
    Object obj = TransferObject(std::move(t));
    if (!r.ParseMembers(obj, key, depth + 1)) return false;
    content_ = Value(std::move(obj));
    return true;
  }
}

Value LogContent::TakeValue() {
  Value out;
  if (auto* t = transfer()) {
    out = Value(TransferObject(std::move(*t)));
  } else {
    out = std::move(std::get<Value>(content_));
  }
  // Replaces the moved-out content, so a second call returns a default Value and not leftovers.
  content_ = Value();
  return out;
}

void LogContent::WriteJson(json::detail::Writer& w) const {
  // The content is const here, so its texts are copied, where TakeValue moves them.
  if (const auto* t = transfer()) w.Write(Value(TransferObject(*t)));
  else w.Write(*value());
}

}  // namespace vg::rpc
