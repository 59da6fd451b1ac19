/*
 * Makes lowercase hex MD5 strings and random identifiers. UniqueId spells 48 random bytes from the
 * kernel as 64 characters and hashes that text with GetMd5String, so an id has 32 hex digits. It
 * is empty when getrandom fails.
 */
#include "ids/ids.hpp"

#include <openssl/evp.h>
#include <sys/random.h>

#include <array>
#include <cerrno>

namespace vg::ids {

std::string GetMd5String(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

std::string UniqueId() {
  std::array<unsigned char, 48> bytes{};
  size_t got = 0;
  while (got < bytes.size()) {
    // May return fewer bytes than asked or be interrupted by a signal, hence the loop and the
    // offset.
    ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    got += static_cast<size_t>(n);
  }
  static constexpr char kUrl64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string text;
  text.reserve(64);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // Three bytes make 24 bits, cut into four 6-bit indexes; 48 divides by 3, so no padding is
    // needed.
    unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    text.push_back(kUrl64[(v >> 18) & 63]);
    text.push_back(kUrl64[(v >> 12) & 63]);
    text.push_back(kUrl64[(v >> 6) & 63]);
    text.push_back(kUrl64[v & 63]);
  }
  return GetMd5String(text);
}

}  // namespace vg::ids
