#include <map>
#include <mutex>

#include "ledger/common/common.hpp"
#include "ledger/crypto/crypto.hpp"
#include "ledger/crypto/ed25519/ed25519.hpp"
#include "ledger/crypto/secp256k1/secp256k1.hpp"

namespace vg::ledger::crypto {

namespace {

std::mutex driverMutex;
std::map<std::string, CryptoPtr, std::less<>>& drivers() {
  static std::map<std::string, CryptoPtr, std::less<>> m;
  return m;
}

void registerLocked(std::string_view name, CryptoPtr driver) {
  if (!driver) throw FatalError("crypto: Register driver is nil");
  auto& m = drivers();
  if (m.contains(name)) throw FatalError("crypto: Register called twice for driver " + std::string(name));
  m.emplace(std::string(name), std::move(driver));
}

// The scheme packages register their drivers once, before any lookup or
// registration, so that a static library never drops them.
void builtins() {
  static bool done = false;
  if (done) return;
  done = true;
  registerLocked(secp256k1::Name, std::make_shared<secp256k1::Driver>());
  registerLocked(ed25519::Name, std::make_shared<ed25519::Driver>());
}

// Length of the valid multi-byte UTF-8 sequence at the start of s, or 0.
size_t utf8Len(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  size_t len = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c <= 0xdf ? 2 : 0;
  if (len == 0 || len > s.size() || c > 0xf4) return 0;
  for (size_t i = 1; i < len; ++i)
    if ((b(i) & 0xc0) != 0x80) return 0;
  if (len == 3 && ((c == 0xe0 && b(1) < 0xa0) || (c == 0xed && b(1) >= 0xa0))) return 0;
  if (len == 4 && ((c == 0xf0 && b(1) < 0x90) || (c == 0xf4 && b(1) >= 0x90))) return 0;
  return len;
}

// Go's %q for the names we meet: printable ASCII and valid UTF-8 kept, quotes and
// backslashes escaped, the C control escapes (\a \b \f \n \r \t \v) by
// name, everything else as \xNN.
std::string quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      size_t len = utf8Len(s.substr(i));
      if (len > 0) {
        out.append(s.substr(i, len));
        i += len - 1;
        continue;
      }
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\a') {
      out += "\\a";
    } else if (c == '\b') {
      out += "\\b";
    } else if (c == '\f') {
      out += "\\f";
    } else if (c == '\v') {
      out += "\\v";
    } else if (c < 0x20 || c >= 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

void Register(std::string_view name, CryptoPtr driver) {
  std::lock_guard lock(driverMutex);
  builtins();
  registerLocked(name, std::move(driver));
}

Result<CryptoPtr> New(std::string_view name) {
  std::lock_guard lock(driverMutex);
  builtins();
  auto& m = drivers();
  auto it = m.find(name);
  if (it == m.end()) return Fail("unknown driver " + quote(name));
  return it->second;
}

std::array<uint8_t, 32> Sha256(ByteView data) { return common::Sha256(data); }

std::string HexText(std::string_view prefix, ByteView b, std::string_view suffix) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(prefix.size() + b.size() * 2 + suffix.size());
  out.append(prefix);
  for (uint8_t c : b) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  out.append(suffix);
  return out;
}

std::string UpperHex(ByteView b) { return HexText({}, b, {}); }

}  // namespace vg::ledger::crypto
