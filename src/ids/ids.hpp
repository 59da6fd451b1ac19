#pragma once
// Identifiers for tasks and contract records.
#include <string>
#include <string_view>

namespace vg::ids {

// MD5 of the bytes of `text` as 32 lower-case hexadecimal digits.
std::string GetMd5String(std::string_view text);
// 48 bytes from the OS random source, base64 URL-safe (64 characters), then
// GetMd5String of that text. Empty when the random source fails.
std::string UniqueId();

}  // namespace vg::ids
