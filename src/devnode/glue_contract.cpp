/*
 * Decodes no action: the bytes are ignored and the call fails with ErrActionNotSupport.
 */
#include "devnode/glue.hpp"

namespace vg::devnode::glue {

vg::Result<json::Value> DecodeBlackAction(ledger::ByteView) { return vg::Fail("ErrActionNotSupport"); }

}  // namespace vg::devnode::glue
