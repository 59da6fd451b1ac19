#include "chain/tx_status.hpp"

#include <algorithm>

namespace vg::chain {

void TxStatus::Include(int64_t at, int64_t pos, int64_t time, int32_t ty) {
  state = "included";
  height = at;
  index = pos;
  blockTime = time;
  confirmations = 1;
  ok = ty == kExecOk;
  receiptTy = ty;
}

void TxStatus::ConfirmAt(int64_t tip) {
  if (!height) return;
  confirmations = std::max<int64_t>(tip - *height + 1, 1);
}

std::string NormalHash(std::string_view hash) {
  if (hash.starts_with("0x") || hash.starts_with("0X")) hash.remove_prefix(2);
  if (hash.empty() || hash.size() > 128) return {};
  std::string out = "0x";
  for (char c : hash) {
    if (c >= '0' && c <= '9') out += c;
    else if (c >= 'a' && c <= 'f') out += c;
    else if (c >= 'A' && c <= 'F') out += static_cast<char>(c - 'A' + 'a');
    else return {};
  }
  return out;
}

}  // namespace vg::chain
