#pragma once
// The parts of a client URL the HTTP client needs, and the request head it
// writes: kept apart from the connection code so they build and test fast.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vg::http::detail {

struct ClientTarget {
  bool tls = false;
  std::string host;         // as written in the URL, IPv6 without brackets
  bool host_is_ip = false;  // an IPv4 or IPv6 literal: no name lookup
  uint16_t port = 0;
  std::string host_header;    // host[:port] as sent, the port left out when it is the scheme's own
  std::string target;         // path and query; "/" when the URL has none
  std::string authorization;  // "Basic ..." from user:password@, else empty
  std::string pool_key;       // scheme://host:port: the connections that may serve this URL
  // The request head up to the Content-Type value: the part that is the same
  // for every request to this URL.
  std::string head_start;
};

// Reads an http:// or https:// URL; fails with curl's wording.
[[nodiscard]] std::expected<ClientTarget, std::string> ParseClientUrl(std::string_view url);

// The request line and headers of a POST to `target`, ending with the blank
// line, in `out` (what it held is replaced; its room is kept).
void WriteRequestHead(std::string& out, const ClientTarget& target, std::string_view content_type,
                      size_t content_length);

}  // namespace vg::http::detail
