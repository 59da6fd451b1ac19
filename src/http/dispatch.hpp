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

  // Answers one request. Never throws: a failure escaping an action is logged
  // at critical level and answered 500.
  // Reads the request's method and target and takes its headers and body;
  // `req` stays alive until the answer has been awaited (the action may read
  // its path in the target).
  vg::Awaitable<Reply> Dispatch(Request& req) const;

  // Dispatch in steps, for a caller that awaits the action in its own frame
  // (the server: a coroutine frame less per request). Start takes the request
  // up to its action: `reply` is set when it was answered before any action;
  // otherwise the caller awaits (*action)(ctx) and makes the reply with
  // Finish, or with Failed in the catch block of a failure that escaped.
  struct Started {
    std::optional<Reply> reply;
    const Handler* action = nullptr;
    std::string_view route;  // the route's path in the table
    Context ctx;
    std::string decoded;  // the path decoded from escapes, which ctx.path then shows
    // The target as served, in origin form (an absolute-form target's path and
    // query); the whole target as received when it was refused as malformed.
    std::string_view target;
    BodyCharge charge;  // the body budget held while the request lives
  };
  // Fills `s` in place (ctx.path may point into s.decoded). Never throws.
  void Start(Request& req, Started& s) const;
  static Reply Finish(Answer answer, std::string_view route);
  Reply Failed(std::string_view path) const;

  const DispatchOptions& options() const { return options_; }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Table = std::unordered_map<std::string, Handler, Hash, std::equal_to<>>;

  const Table::value_type* Find(std::string_view method, std::string_view path) const;
  // Everything before the action: fills `ctx` and `route`, or returns the
  // answer when one is chosen before any action runs. A plain function, so
  // that its locals stay out of coroutine frames, which are allocated for
  // every request and recycled only up to about 1 kB.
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
