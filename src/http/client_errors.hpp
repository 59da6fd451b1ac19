#pragma once
// The wording of every failure of the HTTP client, in one table. Answers and
// logs carry these texts (curl's own words, which callers match on), so each
// is written here once and its bytes stay as they are. The kind of failure
// (ClientFailure) stays with the code that finds it.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace vg::http::detail::wording {

// The URL of a call.
inline constexpr std::string_view kBadUrl = "URL using bad/illegal format or missing URL";
inline constexpr std::string_view kBadPort = "Port number was not a decimal number between 0 and 65535";
std::string UnsupportedProtocol(std::string_view scheme);

// The TLS context (made once per client).
inline constexpr std::string_view kNoVerifyLocations = "error setting certificate verify locations";
std::string BadCaFile(std::string_view file);

// Connecting: the name lookup, TCP and the TLS handshake.
std::string CouldNotResolve(std::string_view host);
std::string ResolveTimedOut(long long ms);
std::string ConnectTimedOut(std::string_view host, uint16_t port, long long ms);  // past connect_timeout
std::string ConnectionTimedOut(long long ms);                                     // past the call's timeout
std::string CouldNotConnect(std::string_view host, uint16_t port, long long ms);
inline constexpr std::string_view kTlsTimeout = "SSL connection timeout";
std::string TlsHostMismatch(std::string_view host);
std::string TlsCertificateProblem(std::string_view reason);
std::string TlsConnectFailed(std::string_view reason, std::string_view host, uint16_t port);

// One exchange: the request written, its answer read.
std::string OperationTimedOut(long long ms, size_t received, std::optional<uint64_t> expected);
inline constexpr std::string_view kEmptyReply = "Empty reply from server";
inline constexpr std::string_view kBadContentLength = "Invalid Content-Length: value";
std::string AnswerTooLarge(size_t max_answer);
std::string SendFailure(std::string_view reason);
std::string RecvFailure(std::string_view reason);
std::string WeirdReply(std::string_view reason);
// The answer's body cut short; `remaining` is known when it had a length.
std::string TransferCut(std::optional<uint64_t> remaining);

}  // namespace vg::http::detail::wording
