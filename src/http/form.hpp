#pragma once
// Form bodies and query strings: URL-encoded pairs and multipart/form-data
// fields. No transport here; the HTTP layer hands over the bytes.
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "http/context.hpp"

namespace vg::http {

// %XX escapes decoded; '+' is a space when plus_as_space. nullopt on a bad escape.
std::optional<std::string> PercentDecode(std::string_view s, bool plus_as_space);

// "a=1&b=x+y": pairs in order, '+' as space; a piece without '=' has an empty
// value; empty pieces are skipped. Fails on a malformed escape.
Result<Pairs> ParseUrlEncoded(std::string_view text);

// The media type of a Content-Type value, lower-cased, without parameters.
std::string MediaType(std::string_view content_type);
// The boundary parameter of a multipart/form-data Content-Type; empty when the
// type is not multipart/form-data or has no usable boundary.
std::string MultipartBoundary(std::string_view content_type);

// The fields of a multipart/form-data body in order; file parts (those with a
// filename) are skipped. Fails on a body that does not follow the format.
Result<Pairs> ParseMultipart(std::string_view body, std::string_view boundary);

}  // namespace vg::http
