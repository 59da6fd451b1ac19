#pragma once
// The record of an Idempotency-Key in etcd, as compact JSON: the request's
// fingerprint, the state of its send, the signed transaction when the
// service signed it, and once the send was answered, that answer.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/error.hpp"
#include "http/answer.hpp"
#include "json/json.hpp"

namespace vg::idempotency {

// Past this many body bytes an answer is not stored (see Keeper).
inline constexpr size_t kMaxStoredAnswer = 16 << 10;

inline constexpr std::string_view kSending = "sending";  // the node may have it; no answer learned yet
inline constexpr std::string_view kDone = "done";        // answered: `status`, `contentType`, `body`

struct Record {
  std::string fingerprint;
  std::string state;
  std::string hex;   // the signed transaction; empty when the node signs
  std::string hash;  // its hash
  int64_t status = 0;
  std::string contentType;
  std::string body;  // base64 of the answer's bytes

  static constexpr auto JsonFields() {
    return std::tuple{json::Field("fingerprint", &Record::fingerprint),
                      json::Field("state", &Record::state),
                      json::Field("hex", &Record::hex),
                      json::Field("hash", &Record::hash),
                      json::Field("status", &Record::status),
                      json::Field("contentType", &Record::contentType),
                      json::Field("body", &Record::body)};
  }
};

[[nodiscard]] Result<std::string> Marshal(const Record& r);
[[nodiscard]] Result<Record> Unmarshal(std::string_view text);

// Keeps `answer` in the record (state done); false when it is past
// kMaxStoredAnswer or in parts, or its content type is not one of ours.
bool Keep(Record& r, const http::Answer& answer);
// The stored answer, byte for byte, marked as given again; nullopt when the
// record's answer is unreadable.
std::optional<http::Answer> Replay(const Record& r);

}  // namespace vg::idempotency
