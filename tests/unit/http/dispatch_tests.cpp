#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/async.hpp"
#include "support/await.hpp"
#include "http/dispatch.hpp"
#include "http/gzip_helper.hpp"

namespace fs = std::filesystem;
using vg::http::Answer;
using vg::http::Context;
using vg::http::Dispatcher;
using vg::http::DispatchOptions;
using vg::http::Reply;
using vg::http::Request;
using vg::http::testing::Gzip;

namespace {

// What the last action saw.
Context g_seen;

// The context is copied because the original belongs to the request being dispatched, while the
// tests look at it afterwards. The echoed "v" shows in the reply which parameter was read.
Answer Echo(Context& c) {
  g_seen = c;
  return vg::http::PassThrough("echo " + c.GetString("v"));
}
Answer Other(Context&) { return vg::http::JsonText("other"); }
Answer Silent(Context&) { return vg::http::Nothing(); }
Answer Throws(Context&) { throw std::runtime_error("boom <b>"); }

// An action that answers at once, as the dispatcher awaits it.
template <Answer (*F)(Context&)>
vg::Awaitable<Answer> Now(Context& c) {
  // The wrapped function is a template argument, so each plain action becomes its own coroutine
  // function and its address can be registered as a route.
  co_return F(c);
}

// Options are taken by value and moved in, so a caller can reuse its own copy for another
// dispatcher.
Dispatcher Make(DispatchOptions o = {}) {
  Dispatcher d(std::move(o));
  d.Add("GET", "/v1/block/getLastHeader", &Now<&Echo>);
  d.Add("POST", "/v1/tx/sendTX", &Now<&Echo>);
  d.Add("POST,GET", "/v1/contract/invoke", &Now<&Echo>);
  d.Add("GET", "/v1/block/getLastHeader", &Now<&Other>);  // a second entry adds nothing
  d.Add("GET", "/silent", &Now<&Silent>);
  d.Add("GET", "/throws", &Now<&Throws>);
  return d;
}

// The request's path as the server takes it: Route, then Act.
Reply Answered(const Dispatcher& d, Request req) {
  Dispatcher::Routed routed;
  d.Route(req, routed);
  vg::testing::Await(d.Act(routed));
  return std::move(*routed.reply);
}

// The body comes before the headers here, the other way round from Request's own members, because
// more of the tests pass a body than headers.
Request Req(std::string method, std::string target, std::string body = {}, vg::http::Pairs headers = {}) {
  return Request{std::move(method), std::move(target), std::move(headers), std::move(body)};
}


}  // namespace

// The path an action reads is the decoded one, still there after the action
// has waited: short and long, with and without escapes, and "/" for none.
TEST(Dispatch, PathAsTheActionReadsIt) {
  Dispatcher d{DispatchOptions{}};
  // Posting to the executor suspends the coroutine and resumes it later, so a path that pointed
  // into some temporary of the dispatcher would be stale by the time it is read. The lambda
  // captures nothing, so the coroutine does not depend on the lambda object either.
  auto path_after_a_wait = [](Context& c) -> vg::Awaitable<Answer> {
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, vg::kUseAwaitable);
    co_return vg::http::PassThrough(std::string(c.path));
  };
  // The long route is there because short strings are usually stored inside the string object and
  // long ones on the heap, and the two can go wrong in different ways.
  for (const char* route : {"/", "/p", "/a-path-longer-than-a-short-string/x"}) d.Add("GET", route, path_after_a_wait);
  const struct {
    const char* target;
    const char* path;
  } cases[] = {
      {"/p", "/p"},
      {"/%70", "/p"},
      {"/p?%70=1", "/p"},
      {"?q=1", "/"},
      {"/a-path-longer-than-a-short-string/x", "/a-path-longer-than-a-short-string/x"},
      {"/a-path-longer-than-a-short-string/%78", "/a-path-longer-than-a-short-string/x"},
  };
  for (const auto& c : cases) {
    Reply r = Answered(d, Req("GET", c.target));
    EXPECT_EQ(r.status, 200) << c.target;
    EXPECT_EQ(r.body, c.path) << c.target;
  }
}

TEST(Dispatch, Routing) {
  Dispatcher d = Make();
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* body;  // nullptr: not checked
  };
  // The query is split off before escapes are decoded: "%3F" becomes part of the path and finds no
  // route, while "%67" is "g" and does. An unknown method, or one in lower case, gets 405; a known
  // method without a route gets 404. A _method of PUT or DELETE turns a POST to an existing route
  // into 405, but "PATCH", lower-case "put" and a GET are left alone, and an unknown path stays
  // 404.
  const Case cases[] = {
      {"GET", "/v1/block/getLastHeader?v=1", 200, "echo 1"},
      {"POST", "/v1/block/getLastHeader", 404, nullptr},
      {"POST", "/v1/tx/sendTX", 200, "echo "},
      {"POST", "/v1/tx/sendtx", 404, nullptr},
      {"GET", "/v1/tx/sendTX", 404, nullptr},
      {"GET", "/v1/contract/invoke", 200, "echo "},
      {"POST", "/v1/contract/invoke", 200, "echo "},
      {"PUT", "/v1/contract/invoke", 404, nullptr},
      {"HEAD", "/v1/block/getLastHeader", 404, nullptr},
      {"FOO", "/v1/block/getLastHeader", 405, "Method Not Allowed\n"},
      {"get", "/v1/block/getLastHeader", 405, "Method Not Allowed\n"},
      {"GET", "/v1/account", 404, nullptr},
      {"GET", "/silent", 200, ""},
      {"GET", "/v1/block/getLastHeader%3Fv=2", 404, nullptr},
      {"GET", "/v1/block/%67etLastHeader?v=3", 200, "echo 3"},
      {"GET", "http://host:1/v1/block/getLastHeader?v=4", 200, "echo 4"},
      {"GET", "/v1/block/getLastHeader?v=%zz", 400, nullptr},
      {"GET", "/%zz", 400, nullptr},
      {"POST", "/v1/tx/sendTX?_method=PUT", 405, "Method Not Allowed\n"},
      {"POST", "/v1/tx/sendTX?_method=DELETE", 405, "Method Not Allowed\n"},
      {"POST", "/v1/tx/sendTX?_method=PATCH", 200, nullptr},
      {"POST", "/v1/tx/sendTX?_method=put", 200, nullptr},
      {"POST", "/v1/nothere?_method=PUT", 404, nullptr},
      {"GET", "/v1/block/getLastHeader?_method=PUT", 200, nullptr},
  };
  for (const auto& c : cases) {
    Reply r = Answered(d, Req(c.method, c.target));
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    if (c.body) {
      EXPECT_EQ(r.body, c.body) << c.method << " " << c.target;
    }
    // Every 404 in the table has to bring the HTML page, whichever reason led to it.
    if (c.status == 404) {
      EXPECT_EQ(r.content_type, "text/html; charset=utf-8") << c.target;
      EXPECT_NE(r.body.find("Not Found"), std::string::npos) << c.target;
    }
  }
  EXPECT_EQ(Answered(d, Req("GET", "/v1/block/getLastHeader")).content_type, "text/plain; charset=utf-8")
      << "a body without content type is labelled text/plain";
  EXPECT_EQ(Answered(d, Req("GET", "/silent")).content_type, "") << "an empty answer has no content type";
}

// The routes were registered in mixed case and the request is all upper case. With the default
// options a change of case gives 404, as the "sendtx" row in Routing shows.
TEST(Dispatch, CaseInsensitiveRouterWhenAsked) {
  DispatchOptions o;
  o.case_sensitive = false;
  Dispatcher d = Make(o);
  EXPECT_EQ(Answered(d, Req("POST", "/V1/TX/SENDTX")).status, 200);
}

TEST(Dispatch, BodiesAndForms) {
  // want_body and want_v are null for rows that are refused before an action runs, as there is
  // then nothing in g_seen to compare.
  struct Case {
    const char* name;
    bool copy;
    Request req;
    int status;
    const char* want_body;  // the raw body the action saw
    const char* want_v;     // GetString("v")
  };
  // The smallest complete multipart body: one field "v", with the boundary "B" that the
  // Content-Type header of the rows has to name.
  const std::string mp = "--B\r\nContent-Disposition: form-data; name=\"v\"\r\n\r\nfrom-multipart\r\n--B--\r\n";
  // Form values are parsed even though the raw body is kept next to them, except for multipart,
  // where the raw body stays empty. Compressed bodies are unpacked first, so both the raw body and
  // the form are the decoded text. Undecodable input gives 400 and exceeded limits give 413, but
  // without a route the form is not looked at and the answer is 404.
  const Case cases[] = {
      {"raw body kept", true, Req("POST", "/v1/tx/sendTX", "0xabc"), 200, "0xabc", ""},
      {"raw body dropped without CopyRequestBody", false, Req("POST", "/v1/tx/sendTX", "0xabc"), 200, "", ""},
      {"form before query", true,
       Req("POST", "/v1/tx/sendTX?v=query", "v=form", {{"Content-Type", "application/x-www-form-urlencoded"}}), 200,
       "v=form", "form"},
      {"query when the form lacks it", true,
       Req("POST", "/v1/tx/sendTX?v=query", "w=form", {{"content-type", "application/x-www-form-urlencoded"}}), 200,
       "w=form", "query"},
      {"JSON body is not a form", true, Req("POST", "/v1/tx/sendTX?v=q", "v=x", {{"Content-Type", "application/json"}}),
       200, "v=x", "q"},
      {"multipart fields, no raw body", true,
       Req("POST", "/v1/tx/sendTX", mp, {{"Content-Type", "multipart/form-data; boundary=B"}}), 200, "",
       "from-multipart"},
      {"gzip body decoded", true, Req("POST", "/v1/tx/sendTX", Gzip("zipped"), {{"Content-Encoding", "gzip"}}), 200,
       "zipped", ""},
      {"gzip form decoded", true,
       Req("POST", "/v1/tx/sendTX", Gzip("v=z"),
           {{"Content-Encoding", "GZIP"}, {"Content-Type", "application/x-www-form-urlencoded"}}),
       200, "v=z", "z"},
      {"GET body ignored", true, Req("GET", "/v1/contract/invoke", "ignored"), 200, "", ""},
      {"broken gzip", true, Req("POST", "/v1/tx/sendTX", "not gzip", {{"Content-Encoding", "gzip"}}), 400, nullptr,
       nullptr},
      {"gzip over MaxMemory", true,
       Req("POST", "/v1/tx/sendTX", Gzip(std::string(5000, 'a')), {{"Content-Encoding", "gzip"}}), 413, nullptr,
       nullptr},
      {"broken form", true,
       Req("POST", "/v1/tx/sendTX", "v=%zz", {{"Content-Type", "application/x-www-form-urlencoded"}}), 400, nullptr,
       nullptr},
      {"broken multipart", true,
       Req("POST", "/v1/tx/sendTX", "garbage", {{"Content-Type", "multipart/form-data; boundary=B"}}), 400, nullptr,
       nullptr},
      {"multipart without boundary", true, Req("POST", "/v1/tx/sendTX", mp, {{"Content-Type", "multipart/form-data"}}),
       400, nullptr, nullptr},
      {"form fields past the cap", true,
       Req("POST", "/v1/tx/sendTX", "a&b&c&d", {{"Content-Type", "application/x-www-form-urlencoded"}}), 413, nullptr,
       nullptr},
      {"no route: the form is never parsed", true,
       Req("POST", "/v1/none", "v=%zz", {{"Content-Type", "application/x-www-form-urlencoded"}}), 404, nullptr,
       nullptr},
      {"_method in the form", true,
       Req("POST", "/v1/tx/sendTX", "_method=DELETE", {{"Content-Type", "application/x-www-form-urlencoded"}}), 405,
       nullptr, nullptr},
  };
  for (const auto& c : cases) {
    DispatchOptions o;
    o.copy_request_body = c.copy;
    // The limit applies to the unpacked size: 5000 equal letters compress to far less than 4096
    // bytes, yet the request is refused with 413.
    o.max_memory = 4096;
    // "a&b&c&d" has four fields, one above this cap, although none of them has a value.
    o.max_form_fields = 3;
    Dispatcher d = Make(o);
    // Clears what the previous row left, so a request that reaches no action cannot pass on old
    // data.
    g_seen = Context{};
    Reply r = Answered(d, c.req);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    if (c.want_body) {
      EXPECT_EQ(g_seen.RawBody(), c.want_body) << c.name;
    }
    if (c.want_v) {
      EXPECT_EQ(g_seen.GetString("v"), c.want_v) << c.name;
    }
  }
}

// An exception thrown by an action must end in a 500 reply and a log record, and the dispatcher
// must still serve the next request. The mode decides how much of it the client gets to see.
TEST(Dispatch, FailureEscapingAnAction) {
  for (bool dev : {true, false}) {
    DispatchOptions o;
    o.dev = dev;
    Dispatcher d = Make(o);
    // Capturing has to start before the request, since the record is written to standard output
    // while it is dispatched. GetCapturedStdout ends the capture again.
    testing::internal::CaptureStdout();
    Reply r = Answered(d, Req("GET", "/throws"));
    std::string logged = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.status, 500);
    // One critical record names the request path and the failure (the level is
    // "lvl=crit", or "CRIT" in the terminal layout).
    std::string lowered = logged;
    for (char& ch : lowered) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_NE(lowered.find("crit"), std::string::npos) << logged;
    EXPECT_NE(logged.find("/throws"), std::string::npos) << logged;
    EXPECT_NE(logged.find("boom <b>"), std::string::npos) << logged;
    // In dev mode the reply shows the message with its markup escaped, so "<b>" arrives as
    // "&lt;b&gt;", while the log above keeps the raw text. Outside dev mode the body is empty and
    // the details stay in the log.
    if (dev) {
      EXPECT_NE(r.body.find("boom &lt;b&gt;"), std::string::npos) << r.body;
      EXPECT_EQ(r.content_type, "text/html; charset=utf-8");
    } else {
      EXPECT_EQ(r.body, "");
    }
    EXPECT_EQ(Answered(d, Req("GET", "/silent")).status, 200) << "the dispatcher goes on";
  }
}

namespace {
// A directory tree on disk that exists as long as the object does. It holds two folders meant to
// be served and a "secret" folder next to them that no option mounts, so a reply with its content
// would mean that a path got out of its folder.
struct StaticTree {
  fs::path root;
  StaticTree() {
    // The process id keeps test processes that run at the same time out of each other's tree. A
    // leftover from an earlier process with the same id is removed first.
    root = fs::temp_directory_path() / ("vgstatic-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "static" / "sub");
    fs::create_directories(root / "swagger");
    fs::create_directories(root / "secret");
    std::ofstream(root / "static" / "a.txt") << "hello";
    std::ofstream(root / "static" / "sub" / "b.json") << "{}";
    std::ofstream(root / "swagger" / "index.html") << "<html></html>";
    std::ofstream(root / "secret" / "key") << "secret";
    std::ofstream(root / "static" / "big.bin") << std::string(300 * 1024, 'z');
    // Two links lead out of the static folder, one to a file and one to a directory, and must not
    // be followed. The third stays inside it and must work, so links are judged by where they end
    // and are not refused as such.
    fs::create_symlink(root / "secret" / "key", root / "static" / "escape");
    fs::create_directory_symlink(root / "secret", root / "static" / "escdir");
    fs::create_symlink(root / "static" / "a.txt", root / "static" / "inside");
  }
  ~StaticTree() { fs::remove_all(root); }
  // Listings and the /swagger folder are tied to dev mode, so the same tree answers differently in
  // the two modes.
  DispatchOptions Options(bool dev) const {
    DispatchOptions o;
    o.dev = dev;
    o.listings = dev;
    o.static_dirs.push_back({"/static", root / "static"});
    if (dev) o.static_dirs.push_back({"/swagger", root / "swagger"});
    return o;
  }
};
}  // namespace

TEST(Dispatch, StaticFolders) {
  StaticTree tree;
  struct Case {
    bool dev;
    const char* method;
    const char* target;
    int status;
    const char* body;      // nullptr: not checked
    const char* location;  // nullptr: not checked
  };
  // A folder without its final slash is redirected to the name with the slash, and the query is
  // kept: "/static/sub?x=1" goes to "/static/sub/?x=1". With listings off, the folder itself gives
  // 403. Paths that climb out, plainly or as "%2e%2e", give the same 404 as a missing file. A
  // mount matches whole segments, so "/staticx" is not under "/static".
  const Case cases[] = {
      {true, "GET", "/static/a.txt", 200, "hello", nullptr},
      {false, "GET", "/static/a.txt", 200, "hello", nullptr},
      {true, "HEAD", "/static/a.txt", 200, "hello", nullptr},
      {true, "GET", "/static/sub/b.json", 200, "{}", nullptr},
      {true, "GET", "/static", 302, nullptr, "/static/"},
      {true, "GET", "/static/sub?x=1", 302, nullptr, "/static/sub/?x=1"},
      {false, "GET", "/static/sub", 302, nullptr, "/static/sub/"},
      {false, "GET", "/static/sub/", 403, nullptr, nullptr},
      {true, "GET", "/swagger/index.html", 200, "<html></html>", nullptr},
      {false, "GET", "/swagger/index.html", 404, nullptr, nullptr},
      {true, "GET", "/static/missing", 404, nullptr, nullptr},
      {true, "GET", "/static/a.txt/", 404, nullptr, nullptr},
      {true, "GET", "/static/../secret/key", 404, nullptr, nullptr},
      {true, "GET", "/static/%2e%2e/secret/key", 404, nullptr, nullptr},
      {true, "GET", "/static/sub/../../secret/key", 404, nullptr, nullptr},
      {true, "GET", "/static/escape", 404, nullptr, nullptr},
      {true, "GET", "/static/escdir/key", 404, nullptr, nullptr},
      {true, "GET", "/static/inside", 200, "hello", nullptr},
      {true, "GET", "/static/a%00.txt", 404, nullptr, nullptr},
      {true, "GET", "/staticx/a.txt", 404, nullptr, nullptr},
      {true, "POST", "/static/a.txt", 404, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // The dispatcher is built anew for each row because the mode is fixed in its options.
    Dispatcher d = Make(tree.Options(c.dev));
    Reply r = Answered(d, Req(c.method, c.target));
    std::string what = std::string(c.dev ? "dev " : "prod ") + c.method + " " + c.target;
    EXPECT_EQ(r.status, c.status) << what;
    if (c.body) {
      EXPECT_EQ(r.body, c.body) << what;
    }
    if (c.location) {
      EXPECT_EQ(r.location, c.location) << what;
    }
  }

  Dispatcher dev = Make(tree.Options(true));
  Reply listing = Answered(dev, Req("GET", "/static/"));
  EXPECT_EQ(listing.status, 200);
  // Folders are listed with a slash after their name, files without.
  for (const char* name : {"a.txt", "sub/", "big.bin"}) EXPECT_NE(listing.body.find(name), std::string::npos) << name;

  Reply big = Answered(dev, Req("GET", "/static/big.bin"));
  EXPECT_EQ(big.status, 200);
  // The reply carries the path and the size, 307200 bytes, in place of the content, whereas small
  // files such as a.txt arrive in the body.
  EXPECT_EQ(big.file_size, 300u * 1024) << "large files are streamed from disk";
  EXPECT_FALSE(big.file.empty());
}

// Access is decided before anything else: a refused request reaches no action
// and gets the bare status; others are served as without rules.
TEST(Dispatch, AccessFirst) {
  DispatchOptions o;
  // The first value is the list of extra origins and the second the token, in the order of
  // AccessRules.
  o.access = {"http://console.example.org", "tok"};
  Dispatcher d = Make(o);
  struct Case {
    const char* name;
    Request req;
    int status;
    bool reaches_action;
  };
  const vg::http::Pairs token = {{"Authorization", "Bearer tok"}};
  // Adds headers to a copy of the token header, so a row can pass the token check and fail, or
  // succeed, on its origin alone.
  auto with = [&](vg::http::Pairs extra) {
    vg::http::Pairs h = token;
    h.insert(h.end(), extra.begin(), extra.end());
    return h;
  };
  // The first row has the right token and is still refused for its origin. The unknown path gets
  // 403 and not 404, so a refusal does not tell whether a route exists. The listed origin comes
  // without a Host header, so nothing but the list can let it in.
  const Case cases[] = {
      {"foreign origin", Req("POST", "/v1/tx/sendTX?v=1", "x", with({{"Host", "gw"}, {"Origin", "http://e"}})), 403,
       false},
      {"foreign origin, unknown path", Req("POST", "/nowhere", "x", {{"Host", "gw"}, {"Origin", "http://e"}}), 403,
       false},
      {"no token", Req("GET", "/v1/block/getLastHeader?v=1"), 401, false},
      {"listed origin and token",
       Req("POST", "/v1/tx/sendTX?v=1", "x", with({{"Origin", "http://console.example.org"}})), 200, true},
      {"token", Req("GET", "/v1/block/getLastHeader?v=1", "", token), 200, true},
      {"outside /v1", Req("GET", "/silent"), 200, false},
  };
  for (const auto& c : cases) {
    // Echo fills in the path when it runs, so a path still empty after the request means that it
    // was not reached.
    g_seen = Context{};
    Reply r = Answered(d, c.req);
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.status >= 400) {
      EXPECT_EQ(r.body, "") << c.name;
      EXPECT_EQ(r.content_type, "") << c.name;
    }
    // "/silent" is served with 200 but expects false here, because its action does not record its
    // context in g_seen.
    EXPECT_EQ(g_seen.path.empty(), !c.reaches_action) << c.name;
  }
}
