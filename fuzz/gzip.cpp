// gzip request bodies under the memory budget. Two checks per input:
// the input itself as a gzip stream is decoded without ever passing the
// limit, and the input compressed by zlib decodes back to exactly itself
// (or TooLarge when it is over the limit). fuzz.sh runs this target with
// -malloc_limit_mb, so a decoder that buffers a bomb fails the run.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "http/gzip.hpp"

namespace {

constexpr size_t kLimit = 1 << 20;

std::string Gzip(std::string_view in) {
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, in.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  using vg::http::GunzipStatus;

  // The first byte picks a small limit sometimes, so the limit's edge is searched too.
  size_t limit = size > 0 && data[0] < 32 ? data[0] * 16 : kLimit;
  auto raw = vg::http::Gunzip(in, limit);
  if (raw.status == GunzipStatus::Ok) {
    FUZZ_CHECK(raw.data.size() <= limit, "decoded data stays under the limit");
  } else {
    FUZZ_CHECK(!raw.message.empty(), "a refused body says why");
  }

  auto packed = vg::http::Gunzip(Gzip(in), limit);
  if (size <= limit) {
    FUZZ_CHECK(packed.status == GunzipStatus::Ok && packed.data == in, "gzip of the input decodes to the input");
  } else {
    FUZZ_CHECK(packed.status == GunzipStatus::TooLarge, "gzip of more than the limit is TooLarge");
  }
  // Two members in a row are one body.
  auto twice = vg::http::Gunzip(Gzip(in) + Gzip(in), kLimit);
  if (2 * size <= kLimit) {
    FUZZ_CHECK(twice.status == GunzipStatus::Ok && twice.data == std::string(in) + std::string(in),
               "concatenated members decode to the concatenation");
  }
  return 0;
}
