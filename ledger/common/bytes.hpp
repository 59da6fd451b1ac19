/*
 * Defines an owning and a borrowed byte type, with conversions from and to text.
 */
#pragma once
// Byte strings of the ledger library.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vg::ledger {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

inline Bytes ToBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
// Copies nothing, so the view is valid only while the characters behind s exist.
inline ByteView AsView(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }
inline std::string ToString(ByteView b) { return std::string(b.begin(), b.end()); }

}  // namespace vg::ledger
