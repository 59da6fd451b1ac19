#pragma once
// ECDSA over secp256k1 by OpenSSL's own code, independent of libsecp256k1:
// signatures our signing code makes are checked by a second implementation.
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <stdexcept>
#include <utility>

#include "ledger/common/bytes.hpp"

namespace vg::testing {

using vg::ledger::Bytes;
using vg::ledger::ByteView;

// ECDSA over secp256k1 by OpenSSL: pub is a SEC1 point (compressed or not),
// der the signature, digest the 32 bytes that were signed.
inline bool OpenSslVerify(ByteView pub, ByteView der, ByteView digest) {
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "secp256k1", 0);
  OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size());
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* fctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* pkey = nullptr;
  bool ok = fctx && EVP_PKEY_fromdata_init(fctx) == 1 &&
            EVP_PKEY_fromdata(fctx, &pkey, EVP_PKEY_PUBLIC_KEY, params) == 1;
  EVP_PKEY_CTX* vctx = ok ? EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr) : nullptr;
  ok = ok && vctx && EVP_PKEY_verify_init(vctx) == 1 &&
       EVP_PKEY_verify(vctx, der.data(), der.size(), digest.data(), digest.size()) == 1;
  EVP_PKEY_CTX_free(vctx);
  EVP_PKEY_free(pkey);
  EVP_PKEY_CTX_free(fctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  ERR_clear_error();
  return ok;
}

// A secp256k1 key pair made by OpenSSL: the 32-byte secret and the
// compressed public key.
inline std::pair<Bytes, Bytes> OpenSslKeyPair() {
  EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "secp256k1");
  if (!pkey) throw std::runtime_error("OpenSSL keygen failed");
  BIGNUM* d = nullptr;
  EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY, &d);
  Bytes priv(32);
  BN_bn2binpad(d, priv.data(), 32);
  BN_clear_free(d);
  // The uncompressed point 04 || X || Y, compressed by hand.
  uint8_t point[65];
  size_t len = 0;
  if (EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &len) != 1 || len != 65) {
    EVP_PKEY_free(pkey);
    throw std::runtime_error("OpenSSL public key unavailable");
  }
  Bytes pub(point + 1, point + 33);
  pub.insert(pub.begin(), (point[64] & 1) ? 0x03 : 0x02);
  EVP_PKEY_free(pkey);
  return {priv, pub};
}

}  // namespace vg::testing
