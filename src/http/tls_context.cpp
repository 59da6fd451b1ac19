/*
 * Builds an OpenSSL server context from PEM files and keeps one in force that can be replaced
 * while handshakes go on. Open and Reload both stamp the files first, then build, and store the
 * new context only when the build succeeded. reload_mu_ keeps reloads apart and guards stamp_; mu_
 * covers just the pointer, so Current does not wait while files are read.
 */
#include "http/tls_context.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cstring>

#include "app/log.hpp"

namespace vg::http {
namespace {

namespace ssl = boost::asio::ssl;

constexpr unsigned char kHttp11[] = {'h', 't', 't', 'p', '/', '1', '.', '1'};

// ALPN: http/1.1 when the client offers it; a client that offers only other
// protocols goes on without ALPN (and then speaks HTTP/1.1 or fails).
int SelectAlpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned inlen, void*) {
  // The offer is a row of names, each after its length byte. For 2 "h2" 8 "http/1.1", i goes from
  // 0 to 3 and `out` points into the offer at 4. A length that runs past the end stops the search.
  for (unsigned i = 0; i < inlen;) {
    unsigned n = in[i];
    if (i + 1 + n > inlen) break;
    if (n == sizeof kHttp11 && std::memcmp(in + i + 1, kHttp11, n) == 0) {
      *out = in + i + 1;
      *outlen = static_cast<unsigned char>(n);
      return SSL_TLSEXT_ERR_OK;
    }
    i += 1 + n;
  }
  return SSL_TLSEXT_ERR_NOACK;
}

// OpenSSL's reason for the last failure, or the system's word for it.
std::string Reason(const boost::system::error_code& ec) {
  unsigned long e = ERR_peek_last_error();
  ERR_clear_error();
  // With nothing left in this thread's error queue, `ec` is the only account of the failure.
  if (e == 0) return ec.message();
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

}  // namespace

Result<std::shared_ptr<ssl::context>> MakeServerContext(const TlsFiles& files) {
  ERR_clear_error();
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
  SSL_CTX* h = ctx->native_handle();
  SSL_CTX_set_min_proto_version(h, TLS1_2_VERSION);
  SSL_CTX_set_options(h, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  SSL_CTX_set_alpn_select_cb(h, SelectAlpn, nullptr);
  boost::system::error_code ec;
  if (ctx->use_certificate_chain_file(files.cert, ec); ec) return Fail(files.cert + ": " + Reason(ec));
  if (ctx->use_private_key_file(files.key, ssl::context::pem, ec); ec) return Fail(files.key + ": " + Reason(ec));
  if (SSL_CTX_check_private_key(h) != 1) return Fail(files.key + ": " + Reason(ec) + " (not the certificate's key)");
  if (!files.client_ca.empty()) {
    if (ctx->load_verify_file(files.client_ca, ec); ec) return Fail(files.client_ca + ": " + Reason(ec));
    // The CAs' names, sent in the certificate request, tell the client which certificate to show.
    STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(files.client_ca.c_str());
    if (!names) return Fail(files.client_ca + ": " + Reason(ec));
    // The context takes ownership of `names`, so it is not freed here.
    SSL_CTX_set_client_CA_list(h, names);
    ctx->set_verify_mode(ssl::verify_peer | ssl::verify_fail_if_no_peer_cert, ec);
    // Connections ask again for a certificate rather than resume a session without one.
    SSL_CTX_set_session_id_context(h, kHttp11, sizeof kHttp11);
  }
  // Loading can leave errors queued even when it succeeds, and a later SSL call on this thread
  // could take them for its own.
  ERR_clear_error();
  return ctx;
}

std::string PeerCommonName(TlsStream& stream) {
  SSL* s = stream.native_handle();
  X509* cert = SSL_get0_peer_certificate(s);
  // The verify result is also X509_V_OK when the peer sent no certificate, so the null test is
  // needed as well.
  if (!cert || SSL_get_verify_result(s) != X509_V_OK) return {};
  X509_NAME* subject = X509_get_subject_name(cert);
  int i = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (i < 0) return {};
  ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, i));
  unsigned char* utf8 = nullptr;
  // Allocates `utf8`, which must go back through OPENSSL_free; a negative result leaves nothing to
  // free.
  int n = ASN1_STRING_to_UTF8(&utf8, data);
  if (n < 0) return {};
  std::string cn(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
  OPENSSL_free(utf8);
  return cn;
}

Result<std::unique_ptr<TlsContexts>> TlsContexts::Open(TlsFiles files) {
  std::unique_ptr<TlsContexts> t(new TlsContexts(std::move(files)));
  t->stamp_ = t->Stamp();
  auto ctx = MakeServerContext(t->files_);
  if (!ctx) return std::unexpected(ctx.error());
  t->current_ = std::move(*ctx);
  return t;
}

std::shared_ptr<ssl::context> TlsContexts::Current() const {
  std::lock_guard lock(mu_);
  return current_;
}

void TlsContexts::Reload() {
  std::lock_guard reloading(reload_mu_);
  // Taken before the files are read: one replaced during the load then differs from the stamp, and
  // the next ReloadIfChanged loads again. It stays after a failed load too, so ReloadIfChanged
  // does not retry the same bad files.
  stamp_ = Stamp();
  auto ctx = MakeServerContext(files_);
  if (!ctx) {
    log::Root().Error("TLS certificate refused, the one in force stays", {{"err", ctx.error().message}});
    return;
  }
  {
    std::lock_guard lock(mu_);
    current_ = std::move(*ctx);
  }
  log::Root().Info("TLS certificate loaded", {{"cert", files_.cert}});
}

void TlsContexts::ReloadIfChanged() {
  {
    std::lock_guard reloading(reload_mu_);
    if (Stamp() == stamp_) return;
  }
  // Reload locks reload_mu_ itself, so the lock above must have ended by now.
  Reload();
}

// What tells that a file changed: inode, size and modification time of each.
std::string TlsContexts::Stamp() const {
  std::string s;
  for (const std::string* f : {&files_.cert, &files_.key, &files_.client_ca}) {
    struct stat st {};
    // An unnamed or unreadable file still gets a mark, so its appearing or vanishing changes the
    // stamp.
    if (f->empty() || ::stat(f->c_str(), &st) != 0) {
      s += "-;";
      continue;
    }
    s += std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + ";";
  }
  return s;
}

}  // namespace vg::http
