/*
 * Inflates an in-memory body through one zlib stream and a fixed stack buffer, looping until the
 * last member ends, the limit is passed or zlib fails.
 */
#include "http/gzip.hpp"

#include <zlib.h>

#include <algorithm>

namespace vg::http {

Gunzipped Gunzip(std::string_view in, size_t limit) {
  Gunzipped out;
  if (in.empty()) {
    out.status = GunzipStatus::Broken;
    out.message = "gzip: empty body";
    return out;
  }
  z_stream zs{};
  // Adding 16 makes zlib accept only the gzip wrapper, so raw deflate ends as Broken.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) {
    out.status = GunzipStatus::Broken;
    out.message = "gzip: cannot start the decoder";
    return out;
  }
  // zlib counts input in 32 bits: feed a large body in pieces.
  size_t fed = 0;
  auto feed = [&] {
    size_t n = std::min<size_t>(in.size() - fed, size_t{1} << 30);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + fed));
    zs.avail_in = static_cast<uInt>(n);
    fed += n;
  };
  char buf[16384];
  int rc = Z_OK;
  while (true) {
    if (zs.avail_in == 0 && fed < in.size()) feed();
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    size_t got = sizeof buf - zs.avail_out;
    // Checked before the append, so data never outgrows the limit; exactly `limit` bytes still
    // pass.
    if (out.data.size() + got > limit) {
      out.status = GunzipStatus::TooLarge;
      out.message = "gzip: decoded body larger than the limit";
      break;
    }
    out.data.append(buf, got);
    if (rc == Z_STREAM_END) {
      // Bytes left over must start a new member; stray trailing ones fail the whole body.
      if (zs.avail_in == 0 && fed == in.size()) break;
      // Another member follows.
      if (inflateReset(&zs) != Z_OK) {
        rc = Z_DATA_ERROR;
      } else {
        continue;
      }
    }
    if (rc == Z_OK) continue;
    out.status = GunzipStatus::Broken;
    // With all input fed and no stream end, inflate makes no progress: the body was cut off.
    out.message = rc == Z_BUF_ERROR ? "gzip: unexpected end of data"
                                    : std::string("gzip: ") + (zs.msg ? zs.msg : "invalid data");
    break;
  }
  inflateEnd(&zs);
  if (out.status != GunzipStatus::Ok) out.data.clear();
  return out;
}

}  // namespace vg::http
