#include "http/dispatch.hpp"

#include <exception>

#include "app/log.hpp"
#include "app/settings.hpp"
#include "app/strings.hpp"
#include "http/form.hpp"
#include "http/gzip.hpp"
#include "http/html.hpp"
#include "http/target.hpp"

namespace vg::http {
namespace {

constexpr std::string_view kMethods[] = {"GET",      "POST",      "PUT",     "DELETE", "PATCH", "OPTIONS",
                                         "HEAD",     "TRACE",     "CONNECT", "MKCOL",  "COPY",  "MOVE",
                                         "PROPFIND", "PROPPATCH", "LOCK",    "UNLOCK"};

constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";

bool CarriesForm(std::string_view method) { return method == "POST" || method == "PUT" || method == "PATCH"; }

// No call stack is logged: by the time the exception reaches this boundary the
// stack that threw it is unwound, and this toolchain has no std::stacktrace to
// capture it at the throw; the path and the failure's text identify the case.
Reply FailurePage(const DispatchOptions& o, std::string_view path, std::string_view what) {
  log::Root().Crit("the action failed", {{"path", path}, {"error", what}});
  // Outside dev mode the client gets a bare 500 without a body; the failure's text goes to the log
  // only.
  if (!o.dev) return PlainStatus(500, {});
  Reply r;
  r.status = 500;
  r.content_type = "text/html; charset=utf-8";
  r.body =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>500 Internal Server Error</title></head>\n"
      "<body><h1>500 Internal Server Error</h1>\n<p>Request: " +
      HtmlEscape(path) + "</p>\n<p>Failure: " + HtmlEscape(what) +
      "</p>\n<p>The failure has been logged; the service goes on.</p>\n</body></html>\n";
  return r;
}

// FailurePage of the exception being handled (called from a catch block).
Reply CaughtFailurePage(const DispatchOptions& o, std::string_view path) {
  try {
    // Rethrowing recovers the exception's type. With no exception being handled, this statement
    // would end the process through std::terminate.
    throw;
  } catch (const std::exception& e) {
    return FailurePage(o, path, e.what());
  } catch (...) {
    return FailurePage(o, path, "unknown failure");
  }
}

// A form that cannot be read: 413 past the field cap, else 400 with the reason.
Reply FormFailure(const Error& e) {
  if (TooManyFields(e)) return PlainStatus(413, "Request Entity Too Large\n");
  return PlainStatus(400, "Bad Request: " + e.message + "\n");
}

Reply FromAnswer(Answer a) {
  Reply r;
  r.status = a.status;
  r.body = std::move(a.body);
  r.parts = std::move(a.parts);
  r.content_type = a.content_type;
  r.headers = std::move(a.headers);
  r.stream = std::move(a.stream);
  if (r.content_type.empty() && (!r.body.empty() || !r.parts.empty())) r.content_type = kTextPlain;
  return r;
}

}  // namespace

bool KnownMethod(std::string_view method) {
  // The comparison is exact, so "get" in lower case is not a known method.
  for (auto m : kMethods)
    if (m == method) return true;
  return false;
}

DispatchOptions DispatchOptions::FromSettings(const app::Settings& s) {
  DispatchOptions o;
  o.dev = s.run_mode == "dev";
  o.copy_request_body = s.copy_request_body;
  o.max_memory = static_cast<uint64_t>(s.max_memory);
  o.case_sensitive = s.router_case_sensitive;
  o.access = {s.allowed_origins, s.api_token, s.allowed_hosts};
  o.max_form_fields = static_cast<size_t>(s.max_form_fields);
  o.max_bodies_in_flight = static_cast<uint64_t>(s.max_bodies_in_flight);
  o.static_dirs.push_back({"/static", "static"});
  if (o.dev) {
    o.listings = true;
    o.static_dirs.push_back({"/swagger", "swagger"});
  }
  return o;
}

Reply PlainStatus(int status, std::string_view text) {
  Reply r;
  r.status = status;
  r.body = std::string(text);
  if (!r.body.empty()) r.content_type = kTextPlain;
  return r;
}

Reply MethodNotAllowed() { return PlainStatus(405, "Method Not Allowed\n"); }

Reply MisdirectedRequest() {
  Reply r;
  r.status = 421;
  r.content_type = "application/problem+json";
  r.body =
      "{\"type\":\"about:blank\",\"title\":\"Misdirected Request\",\"status\":421,"
      "\"detail\":\"This service does not answer for the host that the request names (AllowedHosts).\"}";
  return r;
}

Reply NotFoundPage() {
  Reply r;
  r.status = 404;
  r.content_type = "text/html; charset=utf-8";
  r.body =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>404 Not Found</title></head>\n"
      "<body><h1>Not Found</h1>\n<p>The page you have requested does not exist on this service.</p>\n</body></html>\n";
  return r;
}

void Dispatcher::Add(std::string_view methods, std::string_view path, Handler handler) {
  std::string key = options_.case_sensitive ? std::string(path) : app::Lower(path);
  for (std::string_view m : app::ListItems(methods)) routes_[std::string(m)].try_emplace(key, handler);
}

const Dispatcher::Table::value_type* Dispatcher::Find(std::string_view method, std::string_view path) const {
  auto t = routes_.find(method);
  if (t == routes_.end()) return nullptr;
  auto it = options_.case_sensitive ? t->second.find(path) : t->second.find(app::Lower(path));
  // The address of a map element survives rehashing, so a later Add does not invalidate it; it
  // lasts as long as the dispatcher's table.
  return it == t->second.end() ? nullptr : &*it;
}

void Dispatcher::Route(Request& req, Routed& s) const {
  // The target is split here once; the access check, the route, the served
  // record and the action all read this split.
  s.target = req.target;
  auto split = SplitTarget(req.target);
  if (!split) {
    s.reply = PlainStatus(400, "Bad Request: malformed request target\n");
    return;
  }
  s.target = split->origin;
  std::string_view raw_path = split->path;
  std::string_view query = split->query;
  // A path without escapes is read in the target itself; only a decoded one
  // needs text of its own.
  std::string_view path = raw_path;
  bool malformed = false;
  if (raw_path.find('%') != std::string_view::npos) {
    if (auto d = PercentDecode(raw_path, false)) {
      s.decoded = std::move(*d);
      path = s.decoded;
    } else {
      malformed = true;  // refused below, once the access check has had its say
    }
  }
  if (auto refused = CheckAccess(req.method, path, split->authority, req.headers, "http", options_.access)) {
    s.reply = *refused == 421 ? MisdirectedRequest() : PlainStatus(*refused, {});
    return;
  }
  if (!KnownMethod(req.method)) {
    s.reply = MethodNotAllowed();
    return;
  }
  if (malformed) {
    s.reply = PlainStatus(400, "Bad Request: malformed escape in the path\n");
    return;
  }
  if (path.empty()) path = "/";

  try {
    const Table::value_type* route = nullptr;
    if (auto early = Prepare(req, path, raw_path, query, s.ctx, route)) {
      s.reply = std::move(early);
      return;
    }
    // What the action keeps of the body while it waits counts against the
    // process's budget; a request past it is not served.
    uint64_t held = s.ctx.body.capacity();
    for (const auto& [k, v] : s.ctx.form) held += k.capacity() + v.capacity();
    if (held >= kUncountedBody && !s.charge.Take(held, options_.max_bodies_in_flight)) {
      s.ctx = Context{};
      s.reply = PlainStatus(503, "Service Unavailable\n");
      return;
    }
    s.action = &route->second;
    s.route = route->first;
  } catch (...) {
    s.reply = CaughtFailurePage(options_, path);
  }
}

vg::Awaitable<void> Dispatcher::Act(Routed& r) const {
  if (r.reply) co_return;
  try {
    r.reply = FromAnswer(co_await (*r.action)(r.ctx));
    r.reply->route = r.route;
  } catch (...) {
    r.reply = CaughtFailurePage(options_, r.ctx.path);
  }
}

std::optional<Reply> Dispatcher::Prepare(Request& req, std::string_view path, std::string_view raw_path,
                                         std::string_view query, Context& ctx, const Table::value_type*& route) const {
  const bool get_or_head = req.method == "GET" || req.method == "HEAD";
  if (get_or_head) {
    if (auto r = ServeStatic(options_, path, raw_path, query)) return r;
  }

  ctx.method = req.method;
  ctx.path = path;
  if (!query.empty()) {
    auto q = ParseUrlEncoded(query);
    if (!q) return PlainStatus(400, "Bad Request: " + q.error().message + "\n");
    ctx.query = std::move(*q);
  }
  ctx.headers = std::move(req.headers);

  // A gzip body is decoded first (bounded by MaxMemory, so a bomb is a 413
  // wherever it is sent); then the route is found, and a path without one
  // never has its body read into a form.
  std::string body;
  if (!get_or_head) {
    body = std::move(req.body);
    std::string_view encoding = app::Trim(FirstHeader(ctx.headers, "Content-Encoding"));
    if (app::EqualsNoCase(encoding, "gzip") && !body.empty()) {
      Gunzipped g = Gunzip(body, options_.max_memory);
      if (g.status == GunzipStatus::TooLarge) return PlainStatus(413, "Request Entity Too Large\n");
      if (g.status == GunzipStatus::Broken) return PlainStatus(400, "Bad Request: " + g.message + "\n");
      body = std::move(g.data);
    }
  }
  route = Find(req.method, path);
  if (!route) return NotFoundPage();

  if (!get_or_head) {
    std::string_view content_type = FirstHeader(ctx.headers, "Content-Type");
    std::string media = MediaType(content_type);
    const bool multipart = media == "multipart/form-data";
    if (CarriesForm(req.method)) {
      if (multipart) {
        std::string boundary = MultipartBoundary(content_type);
        if (boundary.empty()) return PlainStatus(400, "Bad Request: multipart body without a boundary\n");
        auto f = ParseMultipart(body, boundary, options_.max_form_fields);
        if (!f) return FormFailure(f.error());
        ctx.form = std::move(*f);
      } else if (media == "application/x-www-form-urlencoded") {
        auto f = ParseUrlEncoded(body, options_.max_form_fields);
        if (!f) return FormFailure(f.error());
        ctx.form = std::move(*f);
      }
    }
    if (options_.copy_request_body && !multipart) ctx.body = std::move(body);
  }

  if (req.method == "POST") {
    std::string_view override_method = ctx.GetView("_method");  // a view: the field may be large
    if (override_method == "PUT" || override_method == "DELETE") return MethodNotAllowed();
  }
  return std::nullopt;
}

}  // namespace vg::http
