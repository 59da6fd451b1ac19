/*
 * Walks the text once, counting values and tracking open brackets, without decoding or building
 * anything. A stack of bits remembers whether each open level is an object, and that tells a
 * member name from a string value after a comma. The walk stops at the first bound exceeded.
 */
#include "json/limits.hpp"

#include <string>
#include <vector>

namespace vg::json {
namespace {

// Lists the same characters that have their own case in CheckBudget, so its default branch always
// moves on by at least one byte.
bool Ends(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case ',':
    case ':':
    case '[':
    case ']':
    case '{':
    case '}':
    case '"': return true;
    default: return false;
  }
}

}  // namespace

Result<void> CheckBudget(std::string_view text, size_t max_values, int max_depth) {
  std::vector<bool> in_object;  // one entry per open level
  bool name_next = false;       // a string here is a member name, not a value
  size_t values = 0;
  auto one_more = [&]() -> Result<void> {
    if (++values > max_values) return Fail("JSON body holds more than " + std::to_string(max_values) + " values");
    return {};
  };
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const char c = text[i];
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
      case '\r':
      case ':': ++i; break;
      case ',':
        // {"a":1,"b":2} counts three values, the object and two numbers; in ["a","b"] both strings
        // count.
        name_next = !in_object.empty() && in_object.back();
        ++i;
        break;
      case '{':
      case '[':
        if (auto r = one_more(); !r) return r;
        if (in_object.size() >= static_cast<size_t>(max_depth)) {
          return Fail("JSON body nests deeper than " + std::to_string(max_depth) + " levels");
        }
        in_object.push_back(c == '{');
        name_next = c == '{';
        ++i;
        break;
      case '}':
      case ']':
        if (!in_object.empty()) in_object.pop_back();
        name_next = false;
        ++i;
        break;
      case '"': {
        // An escape takes two bytes, so \" does not end the string. An unclosed string carries i
        // past n, which ends the loop.
        size_t j = i + 1;
        while (j < n && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
        if (!name_next) {
          if (auto r = one_more(); !r) return r;
        }
        name_next = false;
        i = j + 1;
        break;
      }
      default:  // a number, a literal, or bytes the reader will refuse
        if (auto r = one_more(); !r) return r;
        while (i < n && !Ends(text[i])) ++i;
        name_next = false;
        break;
    }
  }
  return {};
}

}  // namespace vg::json
