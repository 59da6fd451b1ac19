#pragma once
// Form bodies and query strings: URL-encoded pairs and multipart/form-data
// fields. No transport here; the HTTP layer hands over the bytes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "http/context.hpp"

namespace vg::http {

// Fields a form may hold unless the caller names another cap (the setting
// MaxFormFields has the same default).
inline constexpr size_t kDefaultMaxFormFields = 10000;

// True for the failure of a form with more fields than its cap, which the
// HTTP layer answers like an over-long body (413), not like a malformed one.
bool TooManyFields(const Error& e);

// %XX escapes decoded; '+' is a space when plus_as_space. nullopt on a bad escape.
std::optional<std::string> PercentDecode(std::string_view s, bool plus_as_space);

// "a=1&b=x+y": pairs in order, '+' as space; a piece without '=' has an empty
// value; empty pieces are skipped. Fails on a malformed escape, and with
// TooManyFields as soon as a field past `max_fields` appears (nothing more is
// built or read).
[[nodiscard]] Result<Pairs> ParseUrlEncoded(std::string_view text, size_t max_fields = kDefaultMaxFormFields);

// The media type of a Content-Type value, lower-cased, without parameters.
std::string MediaType(std::string_view content_type);
// The boundary parameter of a multipart/form-data Content-Type; empty when the
// type is not multipart/form-data or has no usable boundary.
std::string MultipartBoundary(std::string_view content_type);

// The fields of a multipart/form-data body in order; file parts (those with a
// filename) are skipped. Fails on a body that does not follow the format, and
// with TooManyFields as soon as a part past `max_fields` begins (every part
// counts, skipped ones too, since each costs a scan).
[[nodiscard]] Result<Pairs> ParseMultipart(std::string_view body, std::string_view boundary,
                                           size_t max_fields = kDefaultMaxFormFields);

}  // namespace vg::http
