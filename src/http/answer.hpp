#pragma once
// The ways an action answers. Actions return one of these; the HTTP layer
// writes it. The framework JSON answer follows the run mode (2-space indent,
// compact in "prod").
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vg::http {

class EventStream;

struct Answer {
  int status = 200;
  std::string body;
  std::string_view content_type;  // empty: none set by the service; a literal
  // A large body in parts, sent one after the other (body is then empty).
  std::vector<std::string> parts;
  // More header fields of the answer (Retry-After, ...), names as written.
  std::vector<std::pair<std::string, std::string>> headers;
  // Set: the answer is a text/event-stream fed by this stream (event_stream.hpp).
  std::shared_ptr<EventStream> stream;
};

// 200, bytes unchanged, no content type of the service's own.
Answer PassThrough(std::string bytes);
// 200, the parts' bytes in order, unchanged; no content type of the service's own.
Answer PassThrough(std::vector<std::string> parts);
// 200, the message as one JSON text through the framework's JSON answer.
Answer ErrorText(std::string_view message);
// 200, a result text as one JSON text through the framework's JSON answer.
Answer JsonText(std::string_view text);
// 400, empty body.
Answer BadRequest();
// 200, envelope bytes unchanged.
Answer Envelope(std::string bytes);
// 500, empty body.
Answer InternalFailure();
// 200, empty body, no content type.
Answer Nothing();
// The framework's JSON answer for an already-serialised value produced with
// FrameworkIndent(): Content-Type "application/json; charset=utf-8".
Answer FrameworkJson(std::string json_bytes);
// An RFC 9457 problem: `status`, application/problem+json, with its title and detail.
Answer Problem(int status, std::string_view title, std::string_view detail);
// Indent of the framework's JSON answer: "" (compact) in run mode "prod", else two spaces.
std::string_view FrameworkIndent();

}  // namespace vg::http
