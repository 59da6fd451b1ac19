#include "http/client_url.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

#include "app/base64.hpp"
#include "app/strings.hpp"
#include "http/client_errors.hpp"

namespace vg::http::detail {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = app::LowerChar(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// %XX escapes decoded; a malformed escape is kept as written, as curl does.
std::string PercentDecoded(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    int hi = -1, lo = -1;
    if (in[i] == '%' && i + 2 < in.size()) {
      hi = HexValue(in[i + 1]);
      lo = HexValue(in[i + 2]);
    }
    if (hi >= 0 && lo >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      // Only the '%' is copied here and the characters after it are read afresh, so "%4%41"
      // becomes "%4A".
      out += in[i];
    }
  }
  return out;
}

}  // namespace

std::expected<ClientTarget, std::string> ParseClientUrl(std::string_view url) {
  ClientTarget t;
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::unexpected(std::string(wording::kBadUrl));
  const std::string scheme = app::Lower(url.substr(0, sep));
  if (scheme == "https") {
    t.tls = true;
  } else if (scheme != "http") {
    return std::unexpected(wording::UnsupportedProtocol(url.substr(0, sep)));
  }
  std::string_view rest = url.substr(sep + 3);
  rest = rest.substr(0, rest.find('#'));
  size_t authority_end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view path = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);

  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
    size_t colon = userinfo.find(':');
    std::string user = PercentDecoded(userinfo.substr(0, colon));
    std::string password = colon == std::string_view::npos ? "" : PercentDecoded(userinfo.substr(colon + 1));
    t.authorization = "Basic " + app::Base64Encode(user + ":" + password);
  }

  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(std::string(wording::kBadUrl));
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::unexpected(std::string(wording::kBadUrl));
      port = after.substr(1);
    }
    in6_addr a6;
    if (inet_pton(AF_INET6, std::string(host).c_str(), &a6) != 1) return std::unexpected(std::string(wording::kBadUrl));
    t.host_is_ip = true;
  } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::unexpected(std::string(wording::kBadUrl));
  if (!t.host_is_ip) {
    in_addr a4;
    t.host_is_ip = inet_pton(AF_INET, std::string(host).c_str(), &a4) == 1;
  }
  uint16_t default_port = t.tls ? 443 : 80;
  t.port = default_port;
  if (!port.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
      return std::unexpected(std::string(wording::kBadPort));
    }
    t.port = static_cast<uint16_t>(value);
  }
  t.host = std::string(host);
  std::string bracketed = t.host;
  if (host.find(':') != std::string_view::npos) bracketed.insert(0, 1, '[').push_back(']');
  t.host_header = t.port == default_port ? bracketed : bracketed + ":" + std::to_string(t.port);
  t.target.reserve(path.size() + 1);
  if (path.empty() || path.front() == '?') t.target += '/';
  t.target += path;
  t.pool_key = scheme + "://" + bracketed + ":" + std::to_string(t.port);
  t.head_start = "POST " + t.target + " HTTP/1.1\r\nHost: " + t.host_header + "\r\n";
  if (!t.authorization.empty()) t.head_start += "Authorization: " + t.authorization + "\r\n";
  t.head_start += "Accept: */*\r\nContent-Type: ";
  return t;
}

void WriteRequestHead(std::string& out, const ClientTarget& target, std::string_view content_type,
                      size_t content_length) {
  char length[24];
  // A 64-bit size_t has at most 20 digits, so the buffer suffices and the error code needs no
  // check.
  const auto digits = std::to_chars(length, length + sizeof length, content_length).ptr;
  // This overwrites `out`, so content_type must not be a view into it.
  out.assign(target.head_start);
  out += content_type;
  out += "\r\nContent-Length: ";
  out.append(length, digits);
  out += "\r\n\r\n";
}

}  // namespace vg::http::detail
