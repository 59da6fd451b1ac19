/*
 * Keeps deployment task records in etcd by posting JSON to its HTTP gateway with libcurl. PutData
 * turns a task into compact JSON and sends key and value in base64; GetData asks for one key and
 * decodes the value it gets back. Both go through Call, which blocks the calling thread, uses a
 * fresh curl handle each time and reports transport, status and parse failures as errors starting
 * with "etcd:". Transfer carries the state shared between Call and the two curl callbacks.
 */
#include "models/task.hpp"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>

#include "app/settings.hpp"
#include "app/strings.hpp"

namespace vg::models {

namespace detail {

namespace {
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

// Each three bytes are packed into 24 bits and written as four 6-bit characters: "Man" gives
// "TWFu". A remainder is padded with '=' to a full group, so "Ma" gives "TWE=" and "M" gives
// "TQ==". Empty input gives an empty string.
std::string Base64Encode(std::string_view in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    // The casts to uint8_t keep a byte of 0x80 or more from being sign-extended and setting bits
    // that belong to its neighbours.
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += kB64[v & 63];
  }
  if (size_t rest = in.size() - i; rest) {
    uint32_t v = uint8_t(in[i]) << 16;
    if (rest == 2) v |= uint8_t(in[i + 1]) << 8;
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += rest == 2 ? kB64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Reverses Base64Encode group by group. The length must be a multiple of four, so unpadded text is
// refused, and so are line breaks and spaces. Empty text decodes to an empty string.
Result<std::string> Base64Decode(std::string_view in) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (in.size() % 4 != 0) return Fail("illegal base64 data: bad length");
  std::string out;
  out.reserve(in.size() / 4 * 3);
  for (size_t i = 0; i < in.size(); i += 4) {
    bool last = i + 4 == in.size();
    int a = val(in[i]), b = val(in[i + 1]);
    // -2 marks padding and -1 an illegal character. '=' counts as padding just in the last two
    // places of the final group; anywhere else val() gives -1 for it.
    int c = in[i + 2] == '=' && last ? -2 : val(in[i + 2]);
    int d = in[i + 3] == '=' && last ? -2 : val(in[i + 3]);
    // The last condition refuses a group such as "TQ=x", where a character follows padding.
    if (a < 0 || b < 0 || c == -1 || d == -1 || (c == -2 && d != -2)) {
      return Fail(std::string("illegal base64 data at input byte ") + std::to_string(i));
    }
    // Padding contributes zero bits, and the bytes it stands for are not written below. For
    // "TQ==", a is 19 and b is 16, so v >> 16 is 77, the letter M, and nothing else is added.
    uint32_t v = (a << 18) | (b << 12) | ((c < 0 ? 0 : c) << 6) | (d < 0 ? 0 : d);
    out += char(v >> 16);
    if (c >= 0) out += char((v >> 8) & 0xff);
    if (d >= 0) out += char(v & 0xff);
  }
  return out;
}

}  // namespace detail

namespace {

constexpr long kDialTimeoutMs = 5000;     // dialTimeout
constexpr long kRequestTimeoutMs = 10000;  // requestTimeout
constexpr size_t kMaxAnswer = 1 << 20;     // an answer about one small record

// Lives on the stack of Call, and curl holds a plain pointer to it, so it must outlast
// curl_easy_perform. The two flags record why a callback stopped the transfer, which the curl
// result code alone does not tell.
struct Transfer {
  std::string body;
  bool too_big = false;
  std::chrono::steady_clock::time_point start;
  CURL* curl = nullptr;
  bool deadline_hit = false;
};

size_t OnData(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  // Checked before appending, so body stays within kMaxAnswer however the answer is cut into
  // pieces.
  if (t->body.size() + len > kMaxAnswer) {
    t->too_big = true;
    return 0;  // aborts the transfer
  }
  t->body.append(data, len);
  return len;
}

// The request deadline runs from the moment the connection is made.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  curl_off_t connected_us = 0;
  // The connect time reads 0 until the connection is made; until then the connect timeout alone is
  // in charge.
  if (curl_easy_getinfo(t->curl, CURLINFO_CONNECT_TIME_T, &connected_us) != CURLE_OK || connected_us == 0) return 0;
  auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t->start);
  // Both times count from about the start of the transfer, so their difference is the time since
  // connecting. Connected after 2 s, the request is stopped once more than 12 s have passed, ahead
  // of the overall limit of 15 s.
  if (elapsed.count() - connected_us > kRequestTimeoutMs * 1000) {
    t->deadline_hit = true;
    // A non-zero result makes curl abort the transfer.
    return 1;
  }
  return 0;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// POSTs a JSON body to the v3 gateway path and gives the answer's body.
Result<json::Value> Call(std::string_view path, const std::string& body) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::string url = app::settings().etcd_url;
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += path;

  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) return Fail("etcd: cannot create a client");
  std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, "Content-Type: application/json"));
  // Appending returns the head of the list, so ownership is released and taken back around the
  // call. A header name with nothing after the colon removes the header: curl then does not wait
  // for a "100 Continue" before sending a larger body.
  headers.reset(curl_slist_append(headers.release(), "Expect:"));
  Transfer t;
  t.curl = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // curl keeps this pointer without copying the bytes, so body must stay alive and unchanged until
  // the transfer ends.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, kDialTimeoutMs);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, kDialTimeoutMs + kRequestTimeoutMs);
  // Keeps curl from using signals for its timeouts, which would be unsuitable in a process with
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // Without this curl does not call OnProgress, and the request deadline would not be checked.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  t.start = std::chrono::steady_clock::now();
  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    if (t.deadline_hit || rc == CURLE_OPERATION_TIMEDOUT) {
      curl_off_t connected = 0;
      curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connected);
      if (connected == 0) return Fail("etcd: no connection to " + app::RedactedUrl(url) + " within 5 s: " + errbuf);
      return Fail("etcd: context deadline exceeded");
    }
    if (t.too_big) return Fail("etcd: answer too large");
    return Fail(std::string("etcd: ") + (errbuf[0] ? errbuf : curl_easy_strerror(rc)));
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // Parsed before the status is looked at, because an error answer may carry its reason as JSON. A
  // body that does not parse matters for status 200 alone; otherwise the status number is
  // reported.
  auto v = json::Parse(t.body);
  if (status != 200) {
    if (v && v->is_object()) {
      for (std::string_view key : {"message", "error"}) {
        if (const json::Value* m = v->find(key); m && m->is_string() && !m->as_string().empty()) {
          return Fail("etcd: " + m->as_string());
        }
      }
    }
    return Fail(std::string("etcd: HTTP status ") + std::to_string(status));
  }
  if (!v || !v->is_object()) return Fail("etcd: unreadable answer");
  return *std::move(v);
}

}  // namespace

Result<std::string> MarshalToString(const Task& task) { return json::Marshal(task); }

Result<void> PutData(const Task& task) {
  auto value = MarshalToString(task);
  if (!value) return std::unexpected(value.error());
  // The gateway carries keys and values as base64 text, since JSON strings cannot hold arbitrary
  // bytes.
  json::Object req{{"key", json::Value(detail::Base64Encode(task.TaskID))},
                   {"value", json::Value(detail::Base64Encode(*value))}};
  auto body = json::Marshal(json::Value(std::move(req)));
  if (!body) return std::unexpected(body.error());
  auto answer = Call("/v3/kv/put", *body);
  if (!answer) return std::unexpected(answer.error());
  return {};
}

Result<std::string> GetData(std::string_view key) {
  json::Object req{{"key", json::Value(detail::Base64Encode(key))}};
  auto body = json::Marshal(json::Value(std::move(req)));
  if (!body) return std::unexpected(body.error());
  auto answer = Call("/v3/kv/range", *body);
  if (!answer) return std::unexpected(answer.error());
  const json::Value* kvs = answer->find("kvs");
  // A key that does not exist is a successful answer without entries, so it has to be turned into
  // an error here.
  if (!kvs || !kvs->is_array() || kvs->as_array().empty()) {
    return Fail(std::string("etcd: no task record under the key \"") + std::string(key) + "\"");
  }
  // The request names a single key and no range end, so there is at most one entry.
  const json::Value* value = kvs->as_array().front().find("value");
  if (!value) return std::string();  // an empty value is left out of the answer
  if (!value->is_string()) return Fail("etcd: unreadable answer");
  return detail::Base64Decode(value->as_string());
}

}  // namespace vg::models
