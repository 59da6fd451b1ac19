#pragma once
// Number text of the writer (json internal): a finite double as ECMAScript
// writes it (the shortest text that reads back as the same double).
#include <cstddef>
#include <string>

namespace vg::json::detail {

// Writes a finite double in the ECMAScript number-to-text form into buf
// (room for 32 bytes) and returns its length.
std::size_t FormatNumber(double d, char* buf);
// The same, appended to out.
void AppendNumber(std::string& out, double d);

}  // namespace vg::json::detail
