// sigverify PUBKEY_HEX DER_HEX < DATA
// Verifies an ECDSA secp256k1 signature (DER) over SHA-256 of the bytes on
// standard input under the SEC1 public key, with OpenSSL only. Exit 0: valid; 1: not valid; 2: bad
// arguments. Prints "ok" or "bad".
#include <openssl/evp.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/openssl_verifier.hpp"

namespace {

// Two digits make one byte, high digit first: "0x1f" loses its prefix and gives 1 * 16 + 15 = 31.
// An odd count or a non-hex character gives nullopt, while an empty string gives an empty vector.
std::optional<std::vector<unsigned char>> fromHex(std::string_view s) {
  if (s.starts_with("0x")) s.remove_prefix(2);
  if (s.size() % 2) return std::nullopt;
  std::vector<unsigned char> out;
  for (size_t i = 0; i < s.size(); i += 2) {
    auto v = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int hi = v(s[i]), lo = v(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return out;
}

bool verify(const std::vector<unsigned char>& pub, const std::vector<unsigned char>& der,
            const std::vector<unsigned char>& data) {
  unsigned char digest[32];
  unsigned int dlen = 0;
  // The data is hashed here, so OpenSslVerify gets the digest and not the message. A failed hash
  // counts as a signature that is not valid, which main reports as "bad" with exit 1.
  if (EVP_Digest(data.data(), data.size(), digest, &dlen, EVP_sha256(), nullptr) != 1) return false;
  return vg::testing::OpenSslVerify(pub, der, {digest, dlen});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: sigverify PUBKEY_HEX DER_HEX < DATA\n");
    return 2;
  }
  auto pub = fromHex(argv[1]), der = fromHex(argv[2]);
  if (!pub || !der) {
    std::fprintf(stderr, "sigverify: arguments must be hex\n");
    return 2;
  }
  std::vector<unsigned char> data;
  unsigned char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, stdin)) > 0;) data.insert(data.end(), buf, buf + n);
  // fread returns 0 both at the end of input and on an error; without this check, data cut short
  // by a read error would be judged as if complete.
  if (std::ferror(stdin)) {
    std::fprintf(stderr, "sigverify: cannot read standard input\n");
    return 2;
  }
  bool ok = verify(*pub, *der, data);
  std::puts(ok ? "ok" : "bad");
  return ok ? 0 : 1;
}
