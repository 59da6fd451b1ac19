#pragma once
// Decoding of request bodies sent with Content-Encoding: gzip.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vg::http {

enum class GunzipStatus { Ok, Broken, TooLarge };

struct Gunzipped {
  GunzipStatus status = GunzipStatus::Ok;
  std::string data;     // the decoded bytes when Ok
  std::string message;  // what went wrong otherwise
};

// Decodes one or more concatenated gzip members. Stops with TooLarge as soon as
// the output would exceed `limit` bytes, so a small bomb never fills memory.
Gunzipped Gunzip(std::string_view in, size_t limit);

}  // namespace vg::http
