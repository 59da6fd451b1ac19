#pragma once
// The content ("log") of a receipt log as the node sends it.
//
// Most contents are account transfers: {"prev":{...},"current":{...}} with an
// "execaddr" for some kinds, each account with "currency", "balance",
// "frozen" and "addr". A block list carries thousands of them, so such a
// content is read straight into a Transfer, without building a generic value
// (a map node per member). Anything else (another member, a member of
// another kind) is read as a generic value, from where the content left that
// shape on. Either way the reader sees the same text read the same way (the
// same syntax and type errors), and Value() is exactly the generic value the
// text makes.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/json.hpp"
#include "json/reader.hpp"

namespace vg::rpc {

class LogContent {
 public:
  // Members as read: numbers as the generic value holds them (doubles),
  // absent members as nullopt. A repeated member keeps the later value.
  struct Account {
    std::optional<double> currency, balance, frozen;
    std::optional<std::string> addr;
  };
  struct Transfer {
    std::optional<Account> prev, current;
    std::optional<std::string> execaddr;
  };

  LogContent() = default;
  LogContent(json::Value v) : content_(std::move(v)) {}

  bool ReadJson(json::detail::Reader& r, int depth);

  // The transfer, when the content was read as one; nullptr otherwise.
  const Transfer* transfer() const { return std::get_if<Transfer>(&content_); }
  Transfer* transfer() { return std::get_if<Transfer>(&content_); }
  // The generic value, when the content was read as one; nullptr otherwise.
  const json::Value* value() const { return std::get_if<json::Value>(&content_); }
  json::Value* value() { return std::get_if<json::Value>(&content_); }
  bool is_object() const { return transfer() != nullptr || value()->is_object(); }
  // The generic value of the content (built from the transfer when it was
  // read as one), moved out: the content is null afterwards.
  json::Value TakeValue();
  // Written as its generic value.
  void WriteJson(json::detail::Writer& w) const;

 private:
  std::variant<json::Value, Transfer> content_;
};

}  // namespace vg::rpc
