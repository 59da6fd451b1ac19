// The mixed random source. OS bytes alone would do; the AES-256-CTR stream
// keyed by accumulated entropy keeps the output unpredictable even if the OS
// source were weak, as long as one mixing had good entropy.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "ledger/common/common.hpp"
#include "ledger/crypto/crypto.hpp"

namespace vg::ledger::crypto {

struct RandInfo::State {
  std::array<uint8_t, 32> seedBytes{};
  EVP_CIPHER_CTX* streamAES256 = nullptr;  // AES-256-CTR keyed with seedBytes
};

namespace {

std::string opensslError() {
  unsigned long e = ERR_get_error();
  if (e == 0) return "unknown OpenSSL error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

const EVP_CIPHER* aes256ctr() {
  static EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "AES-256-CTR", nullptr);
  return c;
}

}  // namespace

std::string OsRandom(uint8_t* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(buf + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::string("getrandom: ") + std::strerror(errno);
    }
    got += static_cast<size_t>(r);
  }
  return {};
}

RandInfo::RandInfo(OsSource os) : st_(std::make_unique<State>()), os_(os ? os : &OsRandom) {}

RandInfo::~RandInfo() {
  if (st_->streamAES256) EVP_CIPHER_CTX_free(st_->streamAES256);
  OPENSSL_cleanse(st_->seedBytes.data(), st_->seedBytes.size());
}

void RandInfo::MixEntropy(ByteView entropy) {
  std::lock_guard lock(mtx_);
  auto h = common::Sha256(entropy);
  for (size_t i = 0; i < h.size(); ++i) st_->seedBytes[i] ^= h[i];
  OPENSSL_cleanse(h.data(), h.size());

  uint8_t iv[16];
  if (auto err = os_(iv, sizeof iv); !err.empty()) throw FatalError("Panic on a Crisis" + err);

  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const EVP_CIPHER* cipher = aes256ctr();
  if (ctx == nullptr || cipher == nullptr ||
      EVP_EncryptInit_ex2(ctx, cipher, st_->seedBytes.data(), iv, nullptr) != 1) {
    std::string cause = opensslError();
    EVP_CIPHER_CTX_free(ctx);
    throw FatalError("Error creating AES256 cipher: " + cause);
  }
  if (st_->streamAES256) EVP_CIPHER_CTX_free(st_->streamAES256);
  st_->streamAES256 = ctx;
}

std::pair<size_t, std::string> RandInfo::Read(uint8_t* buf, size_t n) {
  std::lock_guard lock(mtx_);
  if (auto err = os_(buf, n); !err.empty()) return {0, err};
  if (st_->streamAES256 == nullptr) return {0, "random source not mixed"};
  // CTR encryption in place XORs the buffer with the next key-stream bytes;
  // the context carries a partial block over to the next call.
  size_t done = 0;
  while (done < n) {
    int chunk = static_cast<int>(std::min<size_t>(n - done, 1 << 20));
    int outl = 0;
    if (EVP_EncryptUpdate(st_->streamAES256, buf + done, &outl, buf + done, chunk) != 1 || outl != chunk) {
      return {done, "AES256 stream: " + opensslError()};
    }
    done += static_cast<size_t>(chunk);
  }
  return {n, {}};
}

RandInfo& gRandInfo() {
  static RandInfo* info = [] {
    auto* r = new RandInfo();  // lives for the whole process
    uint8_t seed[32];
    if (auto err = OsRandom(seed, sizeof seed); !err.empty()) throw FatalError("Panic on a Crisis" + err);
    r->MixEntropy(ByteView(seed, sizeof seed));
    OPENSSL_cleanse(seed, sizeof seed);
    return r;
  }();
  return *info;
}

void CRandFill(uint8_t* buf, size_t n) {
  auto [got, err] = gRandInfo().Read(buf, n);
  if (!err.empty() || got != n) {
    OPENSSL_cleanse(buf, n);
    throw FatalError("Panic on a Crisis" + err);
  }
}

ledger::Bytes CRandBytes(size_t n) {
  ledger::Bytes out(n);
  CRandFill(out.data(), n);
  return out;
}

}  // namespace vg::ledger::crypto
