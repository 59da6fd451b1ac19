#pragma once
// The access log: one logfmt line per answered request when AccessLogs is on,
// written whatever LogLevel says (it has its own switch). It holds the method,
// the path without its query, the status, the body bytes sent and the time
// taken; never a header value or a body, so credentials in them stay out.
#include <chrono>
#include <cstdint>
#include <string_view>

namespace vg::log {

// Whether AccessLogs is on (a plain read of the start-up settings).
bool AccessEnabled();

// Writes the line for one answer when AccessLogs is on:
//   t=... lvl=info msg=access method=GET path=/v1/x status=200 bytes=12 duration=0.734ms
// `target` is the request target as received; its query (and fragment) is cut off.
// `key`, the API key's name when the request named one, ends the line as key=NAME.
void Access(std::string_view method, std::string_view target, int status, uint64_t bytes,
            std::chrono::nanoseconds duration, std::string_view key = {});

// The path part of a request target: everything before the first '?' or '#'.
std::string_view PathOf(std::string_view target);

}  // namespace vg::log
