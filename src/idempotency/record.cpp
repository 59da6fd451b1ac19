/*
 * Moves an answer into a record's fields and back. Keep fills the record that Marshal then writes
 * as JSON; Replay rebuilds the answer from what Unmarshal read. Both look the content type up in
 * one table, so a type Keep accepts is one Replay can give back.
 */
#include "idempotency/record.hpp"

#include <array>

#include "app/base64.hpp"

namespace vg::idempotency {
namespace {

// Answer::content_type points to a literal: a stored one is given back as
// the same literal of this table.
constexpr std::array<std::string_view, 4> kContentTypes = {"", "application/json; charset=utf-8",
                                                           "text/plain; charset=utf-8", "application/problem+json"};

std::optional<std::string_view> OurContentType(std::string_view text) {
  // Returns the table's view, not the argument, whose bytes may belong to a record that is gone
  // before the answer is.
  for (auto t : kContentTypes)
    if (t == text) return t;
  return std::nullopt;
}

}  // namespace

Result<std::string> Marshal(const Record& r) { return json::Marshal(r); }

Result<Record> Unmarshal(std::string_view text) {
  Record r;
  if (auto read = json::Unmarshal(text, r); !read) return std::unexpected(read.error());
  return r;
}

bool Keep(Record& r, const http::Answer& answer) {
  // Both refusals come before the first write, so a refused record keeps its old state.
  if (!answer.parts.empty() || answer.body.size() > kMaxStoredAnswer) return false;
  if (!OurContentType(answer.content_type)) return false;
  r.state = kDone;
  r.status = answer.status;
  r.contentType = answer.content_type;
  r.body = app::Base64Encode(answer.body);
  return true;
}

std::optional<http::Answer> Replay(const Record& r) {
  auto type = OurContentType(r.contentType);
  auto body = app::Base64Decode(r.body);
  if (!type || !body || r.status < 100 || r.status > 599) return std::nullopt;
  http::Answer a{static_cast<int>(r.status), *std::move(body), *type, {}, {}};
  a.headers.emplace_back("Idempotent-Replayed", "true");
  return a;
}

}  // namespace vg::idempotency
