// Where the writer's output goes: one buffer, a count, or a list of parts;
// and the room reserved for a large output.
#include <sys/mman.h>

#include <algorithm>

#include "json/escape.hpp"
#include "json/writer.hpp"

namespace vg::json::detail {

void ReserveOutput(std::string& out, std::size_t size) {
  out.reserve(out.size() + size);
  // Below a few huge pages the advice is not worth a system call.
  constexpr std::size_t kHugePage = 2u << 20;
  if (out.capacity() < 4 * kHugePage) return;
  auto begin = reinterpret_cast<std::uintptr_t>(out.data());
  auto end = begin + out.capacity();
  begin = (begin + kHugePage - 1) & ~(kHugePage - 1);
  end &= ~(kHugePage - 1);
  // Only advice: where huge pages are off this changes nothing.
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

Writer::Writer(std::string& out, bool indented, std::string_view indent)
    : out_(&out), indented_(indented), indent_(indent), pad_(",\n") {}

Writer::Writer(std::size_t& count, bool indented, std::string_view indent)
    : count_(&count), indented_(indented), indent_(indent), pad_(",\n") {}

Writer::Writer(std::vector<std::string>& parts, bool indented, std::string_view indent)
    : parts_(&parts), indented_(indented), indent_(indent), pad_(",\n") {
  if (parts.empty()) parts.emplace_back().reserve(1024);  // most answers fit
  out_ = &parts.back();
}

// A new part (the last is nearly full). A part may pass kPartSize by what
// one value adds (a long string is never split).
void Writer::NextPart() {
  parts_->emplace_back().reserve(kPartSize);
  out_ = &parts_->back();
}

void Writer::LongString(std::string_view lead, std::string_view s) {
  out_->append(lead);
  out_->push_back('"');
  while (!s.empty()) {
    // Pieces end at the start of a character, so each is escaped as it
    // would be within the whole text.
    std::size_t n = std::min(s.size(), kPartSize);
    for (int back = 0; back < 3 && n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80; ++back) --n;
    const std::string_view piece = s.substr(0, n);
    if (WrittenAsIs(piece)) {
      out_->append(piece);
    } else {
      const std::size_t at = out_->size();
      AppendQuoted(*out_, piece);
      out_->erase(at, 1);  // the quotes of the piece: the text's own are written around all pieces
      out_->pop_back();
    }
    s.remove_prefix(n);
    if (!s.empty()) {
      parts_->emplace_back().reserve(kPartSize);
      out_ = &parts_->back();
    }
  }
  out_->push_back('"');
}

}  // namespace vg::json::detail
