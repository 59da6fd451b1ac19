#pragma once
// Dispatch of one parsed request to an answer: the 405 method check, static
// folders, form parsing, the route table, the method override and the
// failure boundary. Transport-free: the server hands over a Request and
// writes the Reply.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/async.hpp"
#include "http/access.hpp"
#include "http/body_budget.hpp"
#include "http/form.hpp"
#include "http/answer.hpp"
#include "http/context.hpp"

namespace vg::app {
struct Settings;
}

namespace vg::http {

// An action of the route table, awaited by the dispatcher.
using Handler = std::function<vg::Awaitable<Answer>(Context&)>;

struct Request {
  std::string method;  // token as received
  std::string target;  // request-target: path and query
  Pairs headers;
  std::string body;  // as received (bounded by the server)
};

struct Reply {
  int status = 200;
  std::string_view content_type;  // empty: no Content-Type header; a literal or a table entry
  std::string body;
  std::vector<std::string> parts;  // a large body in parts, sent in order (body is then empty)
  std::string location;            // Location header of a redirect
  std::filesystem::path file;      // a static file to stream instead of `body`
  uint64_t file_size = 0;
  std::string_view route;  // the route that answered (its path in the table); empty: none
  std::vector<std::pair<std::string, std::string>> headers;  // more header fields, written as they are
  std::shared_ptr<EventStream> stream;                       // set: an event stream (event_stream.hpp)
};

struct StaticDir {
  std::string prefix;            // "/static"
  std::filesystem::path folder;  // "static", relative to the working directory
};

struct DispatchOptions {
  bool dev = true;  // run mode "dev": error pages describe the failure
  bool copy_request_body = false;
  uint64_t max_memory = 64 << 20;
  bool case_sensitive = true;
  bool listings = false;
  std::vector<StaticDir> static_dirs;
  AccessRules access;                              // cross-site changes and the API token
  size_t max_form_fields = kDefaultMaxFormFields;  // fields of a form body; more get 413
  uint64_t max_bodies_in_flight = 0;               // bytes of bodies and forms held at once, 0 = no bound; past it 503

  // The options that the settings ask for: /static always, /swagger and
  // listings only in run mode "dev".
  static DispatchOptions FromSettings(const app::Settings& s);
};

// The 16 methods the service recognises; any other token is answered 405.
bool KnownMethod(std::string_view method);

class Dispatcher {
 public:
  explicit Dispatcher(DispatchOptions options) : options_(std::move(options)) {}

  // Enters `path` into the table of each method of the comma-separated list.
  // A method and path entered before keep their first handler.
  void Add(std::string_view methods, std::string_view path, Handler handler);

  // One request takes one path, in the server as in the tests: Route takes
  // it up to its action, and Act awaits the action and makes the reply.
  struct Routed {
    std::optional<Reply> reply;  // the answer; set by Route when it was given before any action
    const Handler* action = nullptr;
    std::string_view route;  // the route's path in the table
    Context ctx;
    std::string decoded;  // the path decoded from escapes, which ctx.path then shows
    // The target as served, in origin form (an absolute-form target's path and
    // query); the whole target as received when it was refused as malformed.
    std::string_view target;
    BodyCharge charge;  // the body budget held while the request lives
  };
  // Reads the request's method and target and takes its headers and body;
  // `req` stays alive until Act has ended (the action may read its path in
  // the target). Fills `r` in place (ctx.path may point into r.decoded).
  // Never throws.
  void Route(Request& req, Routed& r) const;
  // Sets r.reply, unless Route did: the action's answer, or, for a failure
  // escaping it, the failure page (logged at critical level, 500). Never throws.
  vg::Awaitable<void> Act(Routed& r) const;

  const DispatchOptions& options() const { return options_; }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Table = std::unordered_map<std::string, Handler, Hash, std::equal_to<>>;

  const Table::value_type* Find(std::string_view method, std::string_view path) const;
  // Everything before the action: fills `ctx` and `route`, or returns the
  // answer when one is chosen before any action runs.
  std::optional<Reply> Prepare(Request& req, std::string_view path, std::string_view raw_path, std::string_view query,
                               Context& ctx, const Table::value_type*& route) const;

  DispatchOptions options_;
  std::unordered_map<std::string, Table, Hash, std::equal_to<>> routes_;
};

// Static folders (static.cpp): nullopt when no mapped prefix matches `path`.
std::optional<Reply> ServeStatic(const DispatchOptions& options, std::string_view path, std::string_view raw_path,
                                 std::string_view query);

// Ready-made replies.
Reply MethodNotAllowed();
Reply MisdirectedRequest();  // 421, application/problem+json
Reply NotFoundPage();
Reply PlainStatus(int status, std::string_view text);

}  // namespace vg::http
