// The TLS contexts of a listener: a pair that loads replaces the one in
// force, one that does not leaves it, and only a changed file is read again.
#include "http/tls_context.hpp"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/test_certificate.hpp"

namespace {

namespace fs = std::filesystem;

class TlsContextsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/tls-context-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    files_ = {dir_ + "/cert.pem", dir_ + "/key.pem", {}};
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes `c`'s pair over the served files, each through a rename (a new inode).
  void Install(const vg::testing::TestCertificate& c) {
    c.WritePair(dir_ + "/cert.new", dir_ + "/key.new");
    fs::rename(dir_ + "/key.new", files_.key);
    fs::rename(dir_ + "/cert.new", files_.cert);
  }

  std::string dir_;
  vg::http::TlsFiles files_;
};

TEST_F(TlsContextsTest, BadPairsAreRefusedAndTheOneInForceStays) {
  vg::testing::TestCertificate first("IP:127.0.0.1"), second("IP:127.0.0.1");
  Install(first);
  auto tls = vg::http::TlsContexts::Open(files_);
  ASSERT_TRUE(tls.has_value()) << tls.error().message;
  auto served = (*tls)->Current();
  ASSERT_NE(served, nullptr);

  (*tls)->ReloadIfChanged();  // nothing changed: the same context
  EXPECT_EQ((*tls)->Current(), served);

  // A key that is not the certificate's: refused, the first pair stays.
  second.WritePair(dir_ + "/other.pem", dir_ + "/other.key");
  fs::rename(dir_ + "/other.key", files_.key);
  (*tls)->Reload();
  EXPECT_EQ((*tls)->Current(), served);
  // Not a certificate at all: the same.
  Install(first);
  {
    FILE* f = std::fopen(files_.cert.c_str(), "w");
    std::fputs("-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n", f);
    std::fclose(f);
  }
  (*tls)->ReloadIfChanged();
  EXPECT_EQ((*tls)->Current(), served);

  // A good pair written later is found by its change alone.
  Install(second);
  (*tls)->ReloadIfChanged();
  auto renewed = (*tls)->Current();
  ASSERT_NE(renewed, served);
  X509* cert = SSL_CTX_get0_certificate(renewed->native_handle());
  ASSERT_NE(cert, nullptr);
  EXPECT_NE(X509_cmp(cert, SSL_CTX_get0_certificate(served->native_handle())), 0);
  // The context handed out before is still whole for the connections made with it.
  EXPECT_NE(SSL_CTX_get0_certificate(served->native_handle()), nullptr);
}

TEST_F(TlsContextsTest, ContextsTakeOnlyTls12AndLater) {
  vg::testing::TestCertificate c("IP:127.0.0.1");
  Install(c);
  for (bool mutual : {false, true}) {
    vg::http::TlsFiles f = files_;
    if (mutual) f.client_ca = files_.cert;
    auto ctx = vg::http::MakeServerContext(f);
    ASSERT_TRUE(ctx.has_value()) << ctx.error().message;
    SSL_CTX* h = (*ctx)->native_handle();
    EXPECT_EQ(SSL_CTX_get_min_proto_version(h), TLS1_2_VERSION);
    EXPECT_NE(SSL_CTX_get_options(h) & SSL_OP_CIPHER_SERVER_PREFERENCE, 0u);
    const int want = mutual ? SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT : SSL_VERIFY_NONE;
    EXPECT_EQ(SSL_CTX_get_verify_mode(h), want);
  }
  auto missing = vg::http::MakeServerContext({dir_ + "/none.pem", files_.key, {}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message.find("none.pem"), std::string::npos);
}

}  // namespace
