#pragma once
// Reads node JSON into a reply record, runs a converter and gives the
// converted record as compact JSON, so cases compare exact output bytes.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/json.hpp"

namespace vg::convert::testing {

template <class R>
R ReadNode(std::string_view node_json) {
  R rec{};
  auto ok = json::Unmarshal(node_json, rec);
  EXPECT_TRUE(ok.has_value()) << "node JSON did not read: " << (ok ? "" : ok.error().message) << "\n" << node_json;
  return rec;
}

template <class T>
std::string Compact(const T& v) {
  auto out = json::Marshal(v);
  EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().message);
  return out ? *out : std::string("<marshal failed>");
}

// Converter result (a vg::Result) as compact JSON, or "error: <message>".
template <class Res>
std::string CompactResult(const Res& r) {
  if (!r) return "error: " + r.error().message;
  return Compact(*r);
}

}  // namespace vg::convert::testing
