/*
 * Joins fixed text and the values of a failed call into the message that reports it. The builders
 * hand their pieces in order to Cat, which copies them into one owning string, so a message stays
 * valid after the host, reason or number text it was made from is gone. They keep no state, so
 * they may be called in any order and from any thread.
 */
#include "http/client_errors.hpp"

namespace vg::http::detail::wording {
namespace {

// Sizes are summed first so that the text is built in one allocation. The pieces are only viewed:
// temporaries such as a std::to_string result live until the caller's full expression ends, which
// is after the copy.
std::string Cat(std::initializer_list<std::string_view> parts) {
  size_t size = 0;
  for (auto p : parts) size += p.size();
  std::string out;
  out.reserve(size);
  for (auto p : parts) out += p;
  return out;
}

}  // namespace

std::string UnsupportedProtocol(std::string_view scheme) {
  return Cat({"Protocol \"", scheme, "\" not supported or disabled in libcurl"});
}

std::string BadCaFile(std::string_view file) { return Cat({"error setting certificate file: ", file}); }

std::string CouldNotResolve(std::string_view host) { return Cat({"Could not resolve host: ", host}); }

std::string ResolveTimedOut(long long ms) {
  return Cat({"Resolving timed out after ", std::to_string(ms), " milliseconds"});
}

std::string ConnectTimedOut(std::string_view host, uint16_t port, long long ms) {
  return Cat({"Failed to connect to ", host, " port ", std::to_string(port), " after ", std::to_string(ms),
              " ms: Timeout was reached"});
}

std::string ConnectionTimedOut(long long ms) {
  return Cat({"Connection timed out after ", std::to_string(ms), " milliseconds"});
}

// Opens with the same words as ConnectTimedOut; only what follows "ms:" tells the two apart.
std::string CouldNotConnect(std::string_view host, uint16_t port, long long ms) {
  return Cat({"Failed to connect to ", host, " port ", std::to_string(port), " after ", std::to_string(ms),
              " ms: Couldn't connect to server"});
}

std::string TlsHostMismatch(std::string_view host) {
  return Cat({"SSL: no alternative certificate subject name matches target host name '", host, "'"});
}

std::string TlsCertificateProblem(std::string_view reason) { return Cat({"SSL certificate problem: ", reason}); }

std::string TlsConnectFailed(std::string_view reason, std::string_view host, uint16_t port) {
  return Cat({"OpenSSL SSL_connect: ", reason, " in connection to ", host, ":", std::to_string(port)});
}

// With 5000, 10 and 100 this ends "after 5000 milliseconds with 10 out of 100 bytes received";
// without a length the "out of" part is left out. An expected length of 0 still counts as known.
std::string OperationTimedOut(long long ms, size_t received, std::optional<uint64_t> expected) {
  const std::string out_of = expected ? " out of " + std::to_string(*expected) : std::string();
  return Cat({"Operation timed out after ", std::to_string(ms), " milliseconds with ", std::to_string(received), out_of,
              " bytes received"});
}

std::string AnswerTooLarge(size_t max_answer) {
  return Cat({"answer larger than ", std::to_string(max_answer), " bytes"});
}

std::string SendFailure(std::string_view reason) { return Cat({"Send failure: ", reason}); }

std::string RecvFailure(std::string_view reason) { return Cat({"Recv failure: ", reason}); }

std::string WeirdReply(std::string_view reason) { return Cat({"Weird server reply (", reason, ")"}); }

std::string TransferCut(std::optional<uint64_t> remaining) {
  if (!remaining) return "transfer closed with outstanding read data remaining";
  return Cat({"transfer closed with ", std::to_string(*remaining), " bytes remaining to read"});
}

}  // namespace vg::http::detail::wording
