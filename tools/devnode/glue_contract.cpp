/*
 * Turns blacklist payload bytes into a generic JSON object by decoding the message, marshalling it
 * to JSON text and parsing that back; a failure at any step gives ErrActionDecode.
 */
#include "devnode/glue.hpp"
#include "json/json.hpp"
#include "ledger/types/transaction.hpp"
#include "contract/blacklist.hpp"

namespace vg::devnode::glue {

vg::Result<json::Value> DecodeBlackAction(ledger::ByteView payload) {
  contract::BlackAction action;
  if (auto r = ledger::types::Decode(payload, action); !r) return vg::Fail("ErrActionDecode");
  auto text = contract::MarshalJson(action);
  if (!text) return vg::Fail("ErrActionDecode");
  auto v = json::Parse(*text);
  if (!v || !v->is_object()) return vg::Fail("ErrActionDecode");
  return *v;
}

}  // namespace vg::devnode::glue
