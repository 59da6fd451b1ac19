// The writer's tokens: the line starts, commas and indents around them, and
// generic values written whole or freed as they go.
#include "json/writer.hpp"

#include <charconv>
#include <cmath>

#include "json/escape.hpp"
#include "json/number_text.hpp"

namespace vg::json::detail {
namespace {

// Appends lead, a quote, text and close (the closing quote, and a key's
// colon) in one append; text needs no escape (WrittenAsIs, or a plain key).
// `close` is a literal, so that its copy is a store or two.
template <std::size_t N>
void AppendLedQuoted(std::string& out, std::string_view lead, std::string_view text, const char (&close)[N]) {
  constexpr std::size_t kClose = N - 1;
  const std::size_t old = out.size();
  const std::size_t size = old + lead.size() + 1 + text.size() + kClose;
  // string_view::copy, not memcpy: an empty view may have no data at all.
  out.resize_and_overwrite(size, [&](char* p, std::size_t) {
    p += old;
    p += lead.copy(p, lead.size());
    *p++ = '"';
    p += text.copy(p, text.size());
    std::memcpy(p, close, kClose);
    return size;  // not the second argument: libstdc++ 12 passes the new capacity there when it grows
  });
}

}  // namespace

void Writer::SetError(std::string message) {
  if (error_.empty()) error_ = std::move(message);
}

std::string_view Writer::Pad(bool comma) {
  // pad_ is a comma and a line break followed by the indent repeated for the
  // deepest level seen so far; each line start is one append of part of it.
  const std::size_t need = 1 + static_cast<std::size_t>(depth_) * indent_.size();
  while (pad_.size() < need + 1) pad_ += indent_;
  return comma ? std::string_view(pad_.data(), need + 1) : std::string_view(pad_.data() + 1, need);
}

void Writer::NewLine() { Put(Pad(false)); }

std::string_view Writer::Lead() {
  // Checked here, before every value: a part is switched only now and then.
  if (parts_ != nullptr && out_->size() + kPartRoom >= kPartSize) [[unlikely]]
    NextPart();
  if (after_key_) {
    after_key_ = false;
    return {};
  }
  if (depth_ == 0) return {};
  const bool comma = !first_;
  first_ = false;
  if (indented_) return Pad(comma);
  return comma ? std::string_view(",") : std::string_view();
}

void Writer::Prefix() {
  if (std::string_view lead = Lead(); !lead.empty()) Put(lead);
}

void Writer::Null() {
  Prefix();
  Put("null");
}

void Writer::Bool(bool b) {
  Prefix();
  Put(b ? std::string_view("true") : std::string_view("false"));
}

void Writer::Int(std::int64_t i) {
  Prefix();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  Put(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

void Writer::Uint(std::uint64_t u) {
  Prefix();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u);
  Put(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

void Writer::Double(double d) {
  Prefix();
  if (std::isnan(d)) {
    SetError("json: unsupported value: NaN");
    Put("null");
  } else if (std::isinf(d)) {
    SetError(d > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf");
    Put("null");
  } else {
    char buf[32];
    Put(std::string_view(buf, FormatNumber(d, buf)));
  }
}

void Writer::String(std::string_view s) {
  const std::string_view lead = Lead();
  if (out_ == nullptr) {
    *count_ += lead.size() + 2 + EscapedSize(s, kQuoteClass);
    return;
  }
  if (parts_ != nullptr && s.size() > kPartSize) [[unlikely]]
    return LongString(lead, s);
  if (!WrittenAsIs(s)) {
    out_->append(lead);
    AppendQuoted(*out_, s);
    return;
  }
  // Most strings (hashes, addresses, names) need no escapes: the line's
  // start and the quoted text in one append.
  AppendLedQuoted(*out_, lead, s, "\"");
}

void Writer::BeginObject() {
  Prefix();
  Put('{');
  ++depth_;
  first_ = true;
}

void Writer::Key(std::string_view key) {
  String(key);
  Put(indented_ ? std::string_view(": ") : std::string_view(":"));
  after_key_ = true;
}

void Writer::PlainKey(std::string_view key) {
  const std::string_view lead = Lead();
  after_key_ = true;
  if (out_ == nullptr) {
    *count_ += lead.size() + key.size() + (indented_ ? 4 : 3);
    return;
  }
  // The line's start, the key and its colon in one append.
  if (indented_) {
    AppendLedQuoted(*out_, lead, key, "\": ");
  } else {
    AppendLedQuoted(*out_, lead, key, "\":");
  }
}

void Writer::EndObject() {
  --depth_;
  if (!first_ && indented_) NewLine();
  Put('}');
  first_ = false;
}

void Writer::BeginArray() {
  Prefix();
  Put('[');
  ++depth_;
  first_ = true;
}

void Writer::EndArray() {
  --depth_;
  if (!first_ && indented_) NewLine();
  Put(']');
  first_ = false;
}

void Writer::Write(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull: Null(); break;
    case Value::Kind::kBool: Bool(v.as_bool()); break;
    case Value::Kind::kNumber: Double(v.as_number()); break;
    case Value::Kind::kString: String(v.as_string()); break;
    case Value::Kind::kArray:
      BeginArray();
      for (const auto& e : v.as_array()) Write(e);
      EndArray();
      break;
    case Value::Kind::kObject:
      BeginObject();
      for (const auto& [k, e] : v.as_object()) {
        Key(k);
        Write(e);
      }
      EndObject();
      break;
  }
}

void Writer::WriteFreeing(Value& v) {
  switch (v.kind()) {
    case Value::Kind::kArray: {
      BeginArray();
      for (auto& e : v.as_array()) {
        WriteFreeing(e);
        e = Value();
      }
      EndArray();
      Array().swap(v.as_array());
      break;
    }
    case Value::Kind::kObject: {
      BeginObject();
      auto& o = v.as_object();
      for (auto it = o.begin(); it != o.end(); it = o.erase(it)) {
        Key(it->first);
        WriteFreeing(it->second);
      }
      EndObject();
      break;
    }
    default: Write(v);
  }
}

}  // namespace vg::json::detail
