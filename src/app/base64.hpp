#pragma once
// Standard base64 (RFC 4648, with padding): the keys and values of etcd's v3
// JSON gateway, and the user name and password of a Basic authorization.
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vg::app {

std::string Base64Encode(std::string_view bytes);
// The bytes of padded standard base64; a failure names the first bad byte.
[[nodiscard]] Result<std::string> Base64Decode(std::string_view text);

}  // namespace vg::app
