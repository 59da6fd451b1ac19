// multipart/form-data: the first line of the input is the Content-Type value,
// the rest the body. What parses, written again as a multipart body with the
// same boundary, parses to the same fields.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "http/form.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto nl = in.find('\n');
  if (nl == std::string_view::npos) return 0;
  std::string_view content_type = in.substr(0, nl);
  std::string_view body = in.substr(nl + 1);

  std::string boundary = vg::http::MultipartBoundary(content_type);
  if (boundary.empty()) boundary = "b";  // the body is still worth reading
  FUZZ_CHECK(boundary.size() <= 200, "a boundary is at most 200 bytes");
  auto fields = vg::http::ParseMultipart(body, boundary);
  if (!fields) {
    FUZZ_CHECK(!fields.error().message.empty(), "a refused body says why");
    return 0;
  }
  FUZZ_CHECK(fields->size() <= body.size(), "no field comes from nothing");

  const std::string delim = "\n--" + boundary;
  std::string again = "--" + boundary + "\r\n";
  for (const auto& [name, value] : *fields) {
    FUZZ_CHECK(!name.empty(), "a field has a name");
    // Only what a well-formed body can carry is written again.
    if (name.find_first_of("\r\n") != std::string::npos || value.find(delim) != std::string::npos) return 0;
    std::string quoted;
    for (char c : name) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    again += "Content-Disposition: form-data; name=\"" + quoted + "\"\r\n\r\n" + value + "\r\n--" + boundary + "\r\n";
  }
  again.resize(again.size() - 2);
  again += "--\r\n";
  auto reread = vg::http::ParseMultipart(again, boundary);
  FUZZ_CHECK(reread.has_value() && *reread == *fields, "a rewritten body parses to the same fields");
  return 0;
}
