#include "rpc/jsonclient.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <mutex>

#include "app/log.hpp"
#include "app/settings.hpp"
#include "app/strings.hpp"

namespace vg::rpc {
namespace {

// The JSON-RPC client's logger.
const log::Logger& jlog() {
  static const log::Logger logger("common");
  return logger;
}

// Longest request or answer text written to the debug log; the rest is
// summarised so a huge body never becomes a huge log line.
constexpr std::size_t kMaxLoggedText = 64 << 10;
constexpr long kConnectTimeoutSeconds = 10;

std::string Shortened(std::string_view text) {
  if (text.size() <= kMaxLoggedText) return std::string(text);
  return std::string(text.substr(0, kMaxLoggedText)) + "... (" + std::to_string(text.size()) + " bytes)";
}

struct ClientResponse {
  uint64_t id = 0;
  json::Raw result;
  json::Value error;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("id", &ClientResponse::id), json::Field("result", &ClientResponse::result),
                      json::Field("error", &ClientResponse::error)};
  }
};

bool IsSecretKey(std::string_view key) {
  static constexpr std::array<std::string_view, 4> kSecrets{"passwd", "oldpass", "newpass", "privkey"};
  return std::ranges::any_of(kSecrets, [&](std::string_view s) {
    return s.size() == key.size() && std::ranges::equal(s, key, [](char a, char b) {
             return a == std::tolower(static_cast<unsigned char>(b));
           });
  });
}

void DropSecrets(json::Value& v) {
  if (v.is_object()) {
    auto& obj = v.as_object();
    for (auto it = obj.begin(); it != obj.end();) {
      if (IsSecretKey(it->first)) {
        it = obj.erase(it);
      } else {
        DropSecrets(it->second);
        ++it;
      }
    }
  } else if (v.is_array()) {
    for (auto& e : v.as_array()) DropSecrets(e);
  }
}

// True when one of the secret member names appears anywhere in the text,
// without regard to letter case (looked for without copying the text).
bool MayHoldSecret(std::string_view text) {
  auto same = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  };
  for (std::string_view s : {"passwd", "oldpass", "newpass", "privkey"}) {
    // std::search, not std::ranges::search: the latter does not compile with clang 15 and libstdc++ 12 (fuzz build).
    if (std::search(text.begin(), text.end(), s.begin(), s.end(), same) != text.end()) return true;
  }
  return false;
}

// The request as logged: secrets left out, and at most kMaxLoggedText bytes
// of it, so a big parameter (a signed transaction) costs no big copy.
std::string LoggedRequest(std::string_view method, std::string_view params_json) {
  if (MayHoldSecret(params_json)) return Shortened(LoggableRequest(method, params_json));
  if (params_json.size() <= kMaxLoggedText) return RequestBody(method, params_json);
  std::string head = RequestBody(method, params_json.substr(0, kMaxLoggedText));
  head.resize(kMaxLoggedText);
  return head + "... (" + std::to_string(RequestBody(method, {}).size() + params_json.size()) + " bytes)";
}

// curl is set up once per process, before the first handle.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t OnData(char* data, size_t size, size_t n, void* user);

// One handle per thread, reused so that its connection to the node is kept.
// The options that never change are set once here; a call sets the rest.
struct ThreadHandle {
  CURL* h = nullptr;
  curl_slist* headers = nullptr;
  std::string url;  // the URL set on the handle
  ThreadHandle() {
    GlobalInit();
    h = curl_easy_init();
    if (!h) return;
    headers = curl_slist_append(headers, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Expect:");  // no 100-continue stall on big bodies
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnData);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  }
  ~ThreadHandle() {
    if (h) curl_easy_cleanup(h);
    curl_slist_free_all(headers);
  }
  ThreadHandle(const ThreadHandle&) = delete;
  ThreadHandle& operator=(const ThreadHandle&) = delete;
};

struct Sink {
  CURL* h;
  std::string* out;
  size_t limit;
  bool too_big = false;
};

size_t OnData(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t len = size * n;
  if (sink->out->empty()) {
    curl_off_t expected = -1;
    if (curl_easy_getinfo(sink->h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected) == CURLE_OK && expected > 0) {
      sink->out->reserve(static_cast<size_t>(std::min<curl_off_t>(expected, sink->limit)));
    }
  }
  if (sink->out->size() + len > sink->limit) {
    sink->too_big = true;
    return 0;  // makes curl stop with a write error
  }
  sink->out->append(data, len);
  return len;
}

}  // namespace

std::string RequestBody(std::string_view method, std::string_view params_json) {
  std::string body;
  body.reserve(method.size() + params_json.size() + 64);
  body += R"({"jsonrpc":"2.0","method":)";
  body += json::Quote(method);
  body += R"(,"params":[)";
  body += params_json;
  body += R"(],"id":0})";
  return body;
}

std::string LoggableRequest(std::string_view method, std::string_view params_json) {
  if (!MayHoldSecret(params_json)) return RequestBody(method, params_json);
  auto value = json::Parse(params_json);
  if (!value) return RequestBody(method, R"("<withheld>")");
  DropSecrets(*value);
  auto text = json::Marshal(*value);
  return RequestBody(method, text ? std::string_view(*text) : std::string_view(R"("<withheld>")"));
}

Result<std::string> DecodeAnswer(std::string_view body) {
  ClientResponse resp;
  if (auto r = json::Unmarshal(body, resp); !r) return std::unexpected(r.error());
  bool no_result = resp.result.text.empty() || resp.result.text == "null";
  if (!resp.error.is_null() || no_result) {
    if (resp.error.is_string()) {
      if (resp.error.as_string().empty()) return Fail("unspecified error");
      return Fail(resp.error.as_string());
    }
    if (resp.error.is_null()) return Fail("invalid error <nil>");
    auto text = json::Marshal(resp.error);
    return Fail("invalid error " + (text ? *text : std::string("<unprintable>")));
  }
  return std::move(resp.result.text);
}

Result<std::string> PostJson(const std::string& url, const std::string& body, std::size_t max_answer) {
  thread_local ThreadHandle handle;
  CURL* h = handle.h;
  auto fail = [&](std::string_view what) { return Fail("Post \"" + app::RedactedUrl(url) + "\": " + std::string(what)); };
  if (!h) return fail("cannot make an HTTP client handle");

  std::string answer;
  Sink sink{h, &answer, max_answer};
  char errbuf[CURL_ERROR_SIZE] = {0};
  // The URL is set again only when it changes (setting it copies and parses it).
  if (handle.url != url) {
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    handle.url = url;
  }
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  int64_t timeout = app::settings().jrpc_timeout;
  curl_easy_setopt(h, CURLOPT_TIMEOUT, timeout > 0 ? static_cast<long>(std::min<int64_t>(timeout, 1 << 30)) : 0L);

  CURLcode rc = curl_easy_perform(h);
  // Nothing of this call may outlive it inside the reused handle.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);

  if (sink.too_big) return fail("node answer larger than " + std::to_string(max_answer) + " bytes");
  if (rc != CURLE_OK) return fail(errbuf[0] ? std::string_view(errbuf) : std::string_view(curl_easy_strerror(rc)));
  return answer;
}

Result<std::string> JSONClient::CallRaw(std::string_view method, std::string_view params_json) const {
  std::string body = RequestBody(method, params_json);
  // A short request without secrets is logged as sent, without building it again.
  if (params_json.size() <= kMaxLoggedText && !MayHoldSecret(params_json)) {
    jlog().Debug("request JsonStr", {{body, ""}});
  } else {
    jlog().Debug("request JsonStr", {{LoggedRequest(method, params_json), ""}});
  }
  auto answer = PostJson(url_, body);
  if (!answer) return std::unexpected(answer.error());
  if (answer->size() <= kMaxLoggedText) {
    log::Root().Debug("response", {{*answer, ""}});
  } else {
    log::Root().Debug("response", {{Shortened(*answer), ""}});
  }
  return DecodeAnswer(*answer);
}

}  // namespace vg::rpc
