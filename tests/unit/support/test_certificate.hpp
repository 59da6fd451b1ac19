#pragma once
// A self-signed server certificate made at test time (P-256 key, one day),
// its PEM file for the client's ca_file, and a server SSL_CTX using it.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vg::testing {

class TestCertificate {
 public:
  // `names`: the subjectAltName value, e.g. "DNS:localhost,IP:127.0.0.1".
  explicit TestCertificate(const std::string& names) {
    key_ = EVP_EC_gen("P-256");
    cert_ = X509_new();
    X509_set_version(cert_, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert_), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert_), 24 * 3600);
    X509_set_pubkey(cert_, key_);
    X509_NAME* name = X509_get_subject_name(cert_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("test server"), -1, -1,
                               0);
    X509_set_issuer_name(cert_, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert_, cert_, nullptr, nullptr, 0);
    for (auto [nid, value] :
         {std::pair{NID_subject_alt_name, names}, std::pair{NID_basic_constraints, std::string("critical,CA:TRUE")}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
      X509_add_ext(cert_, ext, -1);
      X509_EXTENSION_free(ext);
    }
    X509_sign(cert_, key_, EVP_sha256());

    char path[] = "/tmp/client-test-ca-XXXXXX";
    int fd = mkstemp(path);
    path_ = path;
    FILE* f = fdopen(fd, "w");
    PEM_write_X509(f, cert_);
    fclose(f);

    server_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(server_, cert_);
    SSL_CTX_use_PrivateKey(server_, key_);
  }
  ~TestCertificate() {
    SSL_CTX_free(server_);
    X509_free(cert_);
    EVP_PKEY_free(key_);
    ::unlink(path_.c_str());
  }
  TestCertificate(const TestCertificate&) = delete;
  TestCertificate& operator=(const TestCertificate&) = delete;

  const std::string& pem_file() const { return path_; }
  // Writes the certificate and its private key as PEM files (a server's pair).
  void WritePair(const std::string& cert_path, const std::string& key_path) const {
    FILE* c = std::fopen(cert_path.c_str(), "w");
    PEM_write_X509(c, cert_);
    std::fclose(c);
    FILE* k = std::fopen(key_path.c_str(), "w");
    PEM_write_PrivateKey(k, key_, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(k);
  }
  SSL_CTX* server_context() const { return server_; }

 private:
  EVP_PKEY* key_ = nullptr;
  X509* cert_ = nullptr;
  SSL_CTX* server_ = nullptr;
  std::string path_;
};

}  // namespace vg::testing
